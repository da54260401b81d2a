"""The one table of planted faults, and the one verdict on each: every check
of CI's and every refusal of the release layer is shown to fail on a fault
planted for it, here, by .ci/faults.py, which runs the rows.

A row names:
    name     what --list and a run name it by
    plant    what it plants in a clone of the checkout, or a tuple of
             these: Patch, a sed expression on one file; Shell, a command
             run in the clone; Option, an option of configure's;
             Setting, a variable in the catcher's environment; Hidden,
             commands that the catcher cannot find; Fixture, what a check
             of CI's own makes where its catcher runs, such as a key of
             the signing check's; or None, the plain machine itself
    catcher  what must catch it: group:GROUP, a test group of the program
             built with the fault; runner:PART, a part of
             .ci/runner-check.sh; step:STEP, a step of .ci/run;
             failed-build, the release's failed build alone
             (.ci/release_check.py failed-build); row:ROW, this runner on
             another row, which must miss it; check:CHECK, a check of
             CI's own, .ci/CHECK.py, that judges the row where it makes
             the row's fixture, as every run of its step does; or, in the
             clone itself, release, RELEASING.md's release command, dist,
             the dist target, configure, a configure afresh, or
             cpack:GENERATOR, the package that cpack makes of the build
    message  the start of a line that the catcher must say, in which "…"
             stands for anything, and a name in braces, such as "{clone}",
             for what only the run knows, such as the clone's path or a
             key's fingerprint
    status   the status that it must end with: 1, its failure, unless the
             row says otherwise, such as a skip's 77
    unsaid   what nothing that it says may hold: a tuple of texts
    shows    the check function of CI's own that the row shows failing,
             where its catcher is a step that calls it

What every catcher must leave as it was: the clone's commit and tracked
files as planted, and the earlier release that the runner leaves in its
build/release. ACCEPTED's rows are the values of a refusal's kind that it
must take: each must pass, saying its message, and leave the same."""

import re
from typing import NamedTuple, Optional

from diamond_ci.process import Failed


class Patch(NamedTuple):
    file: str
    sed: str

    def __str__(self):
        return f"{self.sed} in {self.file}"


def plant_kind(name, said):
    """A kind of plant of one value, and how --list and a verdict say it."""
    kind = NamedTuple(name, [("value", object)])
    kind.__str__ = lambda plant: said(plant.value)
    return kind


Shell = plant_kind("Shell", lambda command: f"{command}, run in the clone")
Option = plant_kind("Option", lambda option: f"configure's {option}")
Setting = plant_kind("Setting", lambda assignment: f"{assignment} in the environment")
Hidden = plant_kind("Hidden", lambda commands: f"{', '.join(commands)} hidden")
Fixture = plant_kind("Fixture", lambda what: f"{what}, as the catcher's own fixture makes it")


class Row(NamedTuple):
    name: str
    plant: Optional[object]
    catcher: str
    message: str
    status: int = 1
    unsaid: tuple = ()
    shows: str = ""

    def plants(self):
        # Each plant is a tuple too, a named one.
        return self.plant if type(self.plant) is tuple else (self.plant,) if self.plant else ()

    def planted(self):
        return "; ".join(map(str, self.plants())) or "the plain machine"


# The status of make, or of cmake --build, for a target that failed.
TARGET_FAILED = 2
# The commit of a release, 9.9.9, as RELEASING.md makes one, and a commit
# after it that says nothing under [Unreleased].
COMMITTED_AS_CI = "git -c user.name=CI -c user.email=ci@diamond.test commit -q"
RELEASE_COMMIT = (r"sed -i 's/^## \[Unreleased\]$/&\n\n## [9.9.9] - 2027-01-04/' CHANGELOG.md && "
                  r"sed -i '0,/VERSION [0-9]*\.[0-9]*\.[0-9]*/s//VERSION 9.9.9/' CMakeLists.txt && "
                  f"{COMMITTED_AS_CI} -am 'Release 9.9.9' && cmake -B build >/dev/null")
LATER_COMMIT = f"{COMMITTED_AS_CI} --allow-empty -m 'A later commit'"
# The release's tarball in the clone's build folder, by its name.
TARBALL = "diamond-$(python3 .ci/for_shell.py version build).tar.gz"


# The rows, by what their faults are planted in: the program, its build and
# the test runner; the release layer; and the plain machine of the groups.
ROWS = [
    Row("io-errors-diagnostic-form", Patch("src/main.cpp", r's/"diamond: %s: %s\\n"/"diamond: %s %s\\n"/'),
        "group:io-errors",
        r"FAIL input b'3\n' onto a full device"),
    Row("write-error-ignored", Patch("src/diamond.cpp", r"s/return putUnlocked(c, out) != EOF;/putUnlocked(c, out); return true;/"),
        "group:io-errors",
        r"FAIL input b'1000000\n' onto a full device"),
    Row("terminal-reads-past-line", Patch("src/main.cpp", r"s/while (c != '\\n' \&\& c != EOF) {/while (c != EOF) {/"),
        "group:terminal",
        r"FAIL b'3 echo LEFTOVER\n5\n' typed at a terminal: ran past its limit: "),
    Row("drawing-lower-indent", Patch("src/diamond.cpp", r"s/ok = putRow(out, n - i, 2 \* i - 3);/ok = putRow(out, n - i + 1, 2 * i - 3);/"),
        "group:drawing",
        "FAIL size 1 matches its fixture"),
    Row("reading-blank-class", Patch("src/main.cpp", r"s/c >= '\\t' \&\& c <= '\\r'/c >= '\\t' \&\& c <= '\\n'/"),
        "group:reading",
        r"FAIL input b'\x0b\x0c\r3'"),
    Row("hardening-now-misspelt", Patch("cmake/modules/Hardening.cmake", r"s/LINKER:-z,now\b/LINKER:-z,nwo/"),
        "group:hardening",
        "FAIL the program has binding at load time, as every build on this toolchain must"),
    Row("hardening-no-pie", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\nset_property(TARGET diamond PROPERTY POSITION_INDEPENDENT_CODE OFF)/"),
        "group:hardening",
        "FAIL PIE: the program has a position-independent executable"),
    Row("hardening-no-fortify", Patch("CMakeLists.txt", r's/^diamond_harden(diamond)$/&\ntarget_compile_options(diamond PRIVATE "SHELL:-U _FORTIFY_SOURCE")/'),
        "group:hardening",
        "FAIL _FORTIFY_SOURCE: the program has a fortified C library call"),
    Row("hardening-norelro", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,norelro)/"),
        "group:hardening",
        "FAIL -z,relro: the program has a read-only relocation segment"),
    Row("hardening-lazy", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,lazy)/"),
        "group:hardening",
        "FAIL -z,now: the program has binding at load time"),
    Row("hardening-execstack", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,execstack)/"),
        "group:hardening",
        "FAIL -z,noexecstack: the program has a stack that cannot be executed"),
    Row("call-counts-line-buffered", Patch("src/main.cpp", r"s/outputBuffer.data(), _IOFBF/outputBuffer.data(), _IOLBF/"),
        "group:call-counts",
        "FAIL a file is read in blocks, and the drawing written a full buffer at a time"),
    Row("terminal-stops-at-return", Patch("src/main.cpp", r"s/while (c != '\\n' \&\& c != EOF) {/while (c != '\\n' \&\& c != '\\r' \&\& c != EOF) {/"),
        "group:terminal",
        r"FAIL b'3\r5\n7\n' typed at a terminal that passes CR through"),
    Row("read-error-after-size", Patch("src/main.cpp", r"s/if (std::ferror(stdin) != 0) {/if (std::ferror(stdin) != 0 \&\& size == 0) {/"),
        "group:io-errors",
        "FAIL a read error after the number's digits is a read error"),
    Row("rest-of-input-seek-lost", Patch("src/main.cpp", r"s/std::fseek(in, 0, SEEK_CUR);//;s/^    return EXIT_SUCCESS;/    std::fseek(stdin, 0, SEEK_CUR);\n&/"),
        "group:rest-of-input",
        "FAIL a file keeps its rest when the drawing's reader goes away early"),
    Row("runner-required-tool-skipped", Patch("tests/harness.py", r"/if whose == MACHINE and facts.require_tools:/{n;s/failures.append(name)/pass/}"),
        "runner:facility",
        "a case lacking /dev/full, with DIAMOND_TEST_REQUIRE_TOOLS=1, was not a FAIL in a group of status 1"),
    Row("runner-hang-unnamed", Patch("tests/harness.py", r's/print(f"FAIL {name}: ran past its limit: {_overdue\[0\]}")/print(f"FAIL {name}")/'),
        "runner:hangs",
        "drawing did not end at its first case, timed out at a limit s by its name"),
    Row("runner-limit-unscaled", Patch("tests/harness.py", r"s/deadline = time.monotonic() + seconds(limit)/deadline = time.monotonic() + limit/"),
        "runner:hangs",
        "call-counts, with a time factor of 2, ended its case in "),
    Row("runner-skip-passes", Patch("tests/harness.py", r"/^def not_meaningful/,/sys.exit/s/sys.exit(SKIP_STATUS)/sys.exit(0)/"),
        "runner:verdicts",
        "io-errors-memcheck with DIAMOND_TEST_MEMCHECK=0 and DIAMOND_TEST_REQUIRE_TOOLS=0 did not end with status 77"),
    Row("runner-memcheck-unchecked", Patch("tests/diamond_test.py", r's/"io-errors-memcheck": test_io_errors_memcheck,/"io-errors-memcheck": test_io_errors,/'),
        "runner:verdicts",
        "io-errors-memcheck with DIAMOND_TEST_MEMCHECK=0 and DIAMOND_TEST_REQUIRE_TOOLS=0 did not end with status 77"),
    Row("runner-tool-required-skipped", Patch("tests/harness.py", r"s/^    if facts.require_tools:$/    if False:/"),
        "runner:tools", "manual was not Failed"),
    Row("runner-report-buffered", Patch("tests/harness.py", r"s/^    sys.stdout.reconfigure(line_buffering=True)$/    pass/"),
        "runner:ended", "a killed runner lost the report of the cases before"),
    Row("runner-case-leaves-child", Patch("tests/harness.py", r"/^def finish(/,/^def /s/^        end(proc.pid)$/        pass/"),
        "runner:lingering",
        "the sleep that a case's program left ran on into the next case"),
    Row("sign-placeholders-taken", Patch("packaging/record.py", r"s/^    if named:$/    if named and False:/"),
        "step:signing",
        "check:signing_check did not catch the row sign-placeholders"),
    Row("settings-form-unchecked", Patch("cmake/modules/ReleaseSettings.cmake", r's/if(NOT value MATCHES "\${pattern}" OR/if(FALSE AND/'),
        "row:setting-maintainer-no-blank",
        "configure did not catch the row setting-maintainer-no-blank"),
    Row("settings-faults-first-only", Patch("cmake/modules/ReleaseSettings.cmake", r's/^  list(JOIN DIAMOND_RELEASE_SETTING_FAULTS "; " faults)$/  list(GET DIAMOND_RELEASE_SETTING_FAULTS 0 faults)/'),
        "row:settings-two-in-one-line",
        "configure did not catch the row settings-two-in-one-line"),
    Row("settings-key-length-unchecked", Patch("cmake/modules/ReleaseSettings.cmake", r's/AND NOT digits MATCHES "^(0|40|64)\$"/AND FALSE/'),
        "row:setting-key-short-id",
        "configure did not catch the row setting-key-short-id"),
    Row("sign-wrong-passphrase-code", Patch("packaging/signing.py", r"s/code \& 0xFFFF == 11/code == 11/"),
        "step:signing",
        "check:signing_check did not catch the row sign-wrong-passphrase"),
    Row("recipes-edits-replaced", Patch("packaging/recipes.py", r"s/^    kept = keep_edited(recipes)$/    kept = None/"),
        "step:signing",
        "the recipes written again did not say where the changed folder went"),
    Row("sign-no-release-key-taken", Patch("packaging/signing.py", r"s/^    if named is None and key_file is None:$/    if False:/"),
        "step:signing",
        "check:signing_check did not catch the row sign-no-release-key"),
    Row("sign-key-files-disagree", Patch("packaging/signing.py", r"s/^    if committed != named:$/    if False:/"),
        "step:signing",
        "check:signing_check did not catch the row sign-source-key-files-disagree"),
    Row("sign-other-key-taken", Patch("packaging/signing.py", r"s/^    if key != source_key:$/    if False:/"),
        "step:signing",
        "check:signing_check did not catch the row sign-not-source-key"),
    Row("recipes-key-unchecked", Patch("packaging/recipes.py", r"s/^    named = signing.release_key_of(/    named = fingerprint or signing.release_key_of(/"),
        "step:signing",
        "check:signing_check did not catch the row recipes-no-release-key"),
    Row("sign-cancel-code", Patch("packaging/signing.py", r"s/code \& 0xFFFF == 99/code == 99/"),
        "step:signing",
        "check:signing_check did not catch the row sign-pinentry-cancelled"),
    Row("install-record-outside-destdir", Patch("cmake/scripts/InstallRecord.cmake", r"s/file \${sum} \$ENV{DESTDIR}\${file}/file ${sum} ${file}/"),
        "step:install-tree",
        "uninstall left what the install put under DESTDIR"),
    Row("uninstall-changed-removed", Patch("cmake/scripts/Uninstall.cmake", r"s/if(NOT now STREQUAL sum)/if(FALSE)/"),
        "step:install-tree",
        "uninstall of a changed file and a file of the user's said: -- uninstall: removed …/prefix/bin/diamond"),
    Row("tarball-author-date", Patch("cmake/archive-commit", r"s/%H %cs/%H %as/"),
        "step:tarball",
        "the tarball of a snapshot committed on 2031-04-05, built offline, is named …+git20010203."),
    Row("lint-pkgbuild", Patch("packaging/archlinux/PKGBUILD.in", r"s/^pkgname=diamond$/&\ncd build/"),
        "step:lint",
        "In packaging/archlinux/PKGBUILD.in line "),
    # A shell script without .sh, told by its #! line.
    Row("lint-shebang-script", Patch("packaging/debian/debian/tests/draws", r"s/^set -e$/&\necho $1/"),
        "step:lint",
        "In packaging/debian/debian/tests/draws line "),
    Row("lint-cmake-long-line", Patch("cmake/modules/Version.cmake", r's/^include(.*ChangelogRelease.cmake")$/&\nset(unused_here "a line that runs on and on and on, and on again, past the hundred and twenty characters of a line of the tree")/'),
        "step:lint",
        "cmake/modules/Version.cmake:…: [C0301] Line too long"),
    Row("lint-shell-cd", Patch(".ci/newer.sh", r"s/^\. \.ci\/lib\.sh$/\. .ci\/lib.sh\ncd $HOME/"),
        "step:lint",
        "In .ci/newer.sh line "),
    Row("lint-python-unused", Patch("packaging/record.py", r"s/^import json$/&\nimport textwrap/"),
        "step:lint",
        "packaging/record.py:…: 'textwrap' imported but unused"),
    Row("docs-missing-file", Patch("CONTRIBUTING.md", r"s/`bench\/README.md` |$/`bench\/READ-ME.md` |/"),
        "step:docs",
        "CONTRIBUTING.md names bench/READ-ME.md, which the tree does not hold"),
    Row("docs-readme-diagnostic", Patch("README.md", r"s/`diamond: read error: Is a directory`/`diamond: read error`/"),
        "step:docs",
        "README.md does not quote the diagnostic `diamond: read error: Is a directory` that the manual page's EXIT STATUS gives"),
    Row("docs-stated-parallelism", Patch("RELEASING.md", r"s/rounded up, so one at least\./rounded down./"),
        "step:docs",
        'RELEASING.md does not say "by default, 0, half the cores that it may use, rounded up, so one at least"'),
    Row("docs-setting-no-row", Patch(".ci/diamond_ci/downloads.py", r'/^    "DIAMOND_HOMEPAGE": /d'),
        "step:docs",
        "NAMED in .ci/diamond_ci/downloads.py has no row for the release setting DIAMOND_HOMEPAGE"),
    Row("docs-family-no-row", Patch("PACKAGING.md", r"/^| Fedora | `.ci\/fedora_check.py`/d"),
        "step:docs",
        "PACKAGING.md's table of checks has no row for .ci/fedora_check.py"),
    Row("docs-family-no-step", Patch(".ci/run", r"/^step_fedora_build() /d"),
        "step:docs",
        "no step of .ci/run runs .ci/fedora_check.py, the check of packaging/fedora/"),
    Row("settings-defaults-alike", Patch("cmake/modules/ReleaseSettings.cmake", r's|"https://www.example.invalid/diamond"|"https://example.invalid/diamond"|'),
        "step:signing",
        "DIAMOND_HOMEPAGE's default, 'https://example.invalid/diamond', is within DIAMOND_DOWNLOAD_URL's default"),
    Row("skips-allow-all", Patch(".ci/skips", r"s/^\(every *\)^-\[.*$/\1.*/"),
        "step:readme",
        ".ci/skips allows any skip by its line .*: name the skip that it allows", shows="only_expected_skips"),
    Row("flags-dropped", Patch("CMakeLists.txt",
                               r's/^diamond_harden(diamond)$/string(REPLACE " -fno-plt" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")\n&/'),
        "step:archlinux-flags", "a line of …/build.log lacks -fno-plt", shows="every_line_has"),
    Row("plan-emulator-no-package", Patch("packaging/architectures.json", r'/"debian": "arm64"/s/"package": "qemu-user"/"package": ""         /'),
        "step:readme",
        '    arm64 runs "qemu-aarch64", brought by the package ""'),
    Row("release-snapshot-taken", Patch("cmake/modules/Committed.cmake", r's/if(version MATCHES "\[+\]")/if(TRUE)/'),
        "row:dist-later-commit", "dist did not catch the row dist-later-commit"),
    Row("release-failed-build-taken", Patch("packaging/downloads.py", r"s/^    if failed:$/    if False:/"),
        "failed-build",
        "a release whose s390x build failed its test drawing did not say so"),
    Row("release-builds-cap-lost", Patch("packaging/downloads.py", r"s/max_workers=slots/max_workers=len(table)/"),
        "failed-build",
        "a release with DIAMOND_RELEASE_BUILDS=2 ran at most … at once"),
    Row("release-builds-below-one", Patch("packaging/downloads.py", r"s/^    if args.builds < 0:$/    if False:/"),
        "row:release-builds-minus-one", "release did not catch the row release-builds-minus-one"),
    Row("release-builds-signing-key-kept", Patch("packaging/downloads.py", r's/DIAMOND_SIGNING_KEY="")$/DIAMOND_NO_SETTING="")/'),
        "row:release-no-wine", "release did not catch the row release-no-wine"),
    Row("release-builds-setting-lost", Patch("cmake/modules/Packaging.cmake", r"s/ --builds \${DIAMOND_RELEASE_BUILDS}$//"),
        "failed-build",
        "a release whose s390x build failed its test drawing did not say so"),
    Row("release-earlier-removed", Patch("packaging/downloads.py", r"s/^    os.makedirs(made)$/&\n    shutil.rmtree(args.output, ignore_errors=True)/"),
        "failed-build",
        "check:release_check did not catch the row release-build-fails"),
    Row("release-tool-package-unnamed", Patch("cmake/toolchains/debian-cross.cmake", r"s/ (Debian's package \${package})//"),
        "row:release-no-cross-compiler", "release did not catch the row release-no-cross-compiler"),
    Row("edits-staged-unseen", Patch("cmake/modules/Committed.cmake",
                                     r"s/status --porcelain --untracked-files=no/diff --name-status/"),
        "row:dist-staged-new-file", "dist did not catch the row dist-staged-new-file"),
    Row("edits-first-column-lost", Patch("cmake/modules/Committed.cmake", r's/string(REGEX REPLACE "\\n\$" "" changed "\${changed}")/string(STRIP "${changed}" changed)/'),
        "row:dist-unstaged-edit", "dist did not catch the row dist-unstaged-edit"),
    Row("shallow-clone-taken", Patch("cmake/modules/Committed.cmake", r's/if(shallow STREQUAL "true")/if(FALSE)/'),
        "row:dist-shallow-clone", "dist did not catch the row dist-shallow-clone"),
    Row("time-factor-unchecked", Patch("tests/harness.py", r"s/^        if not re.fullmatch(r\"\[1-9\]\[0-9\]\*\", factor):$/        if False:/"),
        "row:tests-time-factor-zero", "group:drawing did not catch the row tests-time-factor-zero"),
    # The release's refusals, each on a table of values of its kind: a
    # checkout with changes not committed, a tool lacking, a signed folder, a
    # commit after the release commit, a count of builds below one.
    Row("release-unstaged-edit", Shell("echo an edit >>README.md"), "release",
        "release: {clone} has changes not committed ( M README.md), which no release of HEAD would hold",
        TARGET_FAILED, unsaid=("CMake Error",)),
    Row("release-staged-edit", Shell("echo an edit >>README.md && git add README.md"), "release",
        "release: {clone} has changes not committed (M  README.md), which no release of HEAD would hold", TARGET_FAILED),
    Row("release-staged-new-file", Shell("echo news >NEWS.md && git add NEWS.md"), "release",
        "release: {clone} has changes not committed (A  NEWS.md), which no release of HEAD would hold", TARGET_FAILED),
    Row("release-deleted-file", Shell("rm .clang-tidy"), "release",
        "release: {clone} has changes not committed ( D .clang-tidy), which no release of HEAD would hold", TARGET_FAILED),
    Row("dist-unstaged-edit", Shell("echo an edit >>README.md"), "dist",
        "dist: {clone} has changes not committed ( M README.md), which no tarball of HEAD would hold",
        TARGET_FAILED, unsaid=("CMake Error",)),
    Row("dist-staged-new-file", Shell("echo news >NEWS.md && git add NEWS.md"), "dist",
        "dist: {clone} has changes not committed (A  NEWS.md), which no tarball of HEAD would hold", TARGET_FAILED),
    Row("dist-no-gzip", Hidden(("gzip",)), "dist", "dist: the source tarball could not be made", TARGET_FAILED),
    Row("release-not-a-clone", Setting("GIT_DIR=/nonexistent"), "release",
        "release: {clone} is not a clone of the repository", TARGET_FAILED),
    Row("release-no-emulator", Hidden(("qemu-s390x",)), "release",
        "s390x: cannot be made here: qemu-s390x is not installed (Debian's package qemu-user)",
        TARGET_FAILED, unsaid=("build program", "CMAKE_CXX_COMPILER")),
    Row("release-no-cross-compiler", Hidden(("mips64el-linux-gnuabi64-g++",)), "release",
        "mips64el: cannot be made here: mips64el-linux-gnuabi64-g++ is not installed (Debian's package "
        "g++-mips64el-linux-gnuabi64)", TARGET_FAILED, unsaid=("build program", "CMAKE_CXX_COMPILER")),
    # A signing key of no form in the environment is none of the builds' to refuse.
    Row("release-no-wine", (Hidden(("wine",)), Setting("DIAMOND_SIGNING_KEY=37BCA0C6F5272A26")), "release",
        "release: no release, for these builds cannot be configured: windows", TARGET_FAILED,
        unsaid=("build program", "CMAKE_CXX_COMPILER", "cannot be configured: windows ")),
    Row("release-signed-sums", Shell("echo a signed release >build/release/SHA256SUMS.asc"), "release",
        "release: {clone}/build/release is a signed release (SHA256SUMS.asc), which a release would replace: move "
        "it aside to keep it", TARGET_FAILED),
    Row("release-signed-tarball", Shell(f"echo a signed release >build/release/{TARBALL}.asc"), "release",
        "release: {clone}/build/release is a signed release (diamond-", TARGET_FAILED),
    Row("release-signing-key", Shell("echo a signed release >build/release/signing-key.asc"), "release",
        "release: {clone}/build/release is a signed release (signing-key.asc), which a release would replace: "
        "move it aside to keep it", TARGET_FAILED),
    Row("dist-later-commit", Shell(f"{RELEASE_COMMIT} && {LATER_COMMIT}"), "dist",
        "dist: 9.9.9 is the release of commit {parent}, and {head} is a later commit, of which no tarball may bear "
        "that version", TARGET_FAILED),
    Row("release-later-commit", Shell(f"{RELEASE_COMMIT} && {LATER_COMMIT}"), "release",
        "release: 9.9.9 is the release of commit {parent}, and {head} is a later commit, of which no release may "
        "bear that version", TARGET_FAILED),
    Row("dist-shallow-clone", Shell(f"{RELEASE_COMMIT} && {LATER_COMMIT} && git rev-parse HEAD >.git/shallow"), "dist",
        "dist: {clone} is a shallow clone, in which the commit that released 9.9.9 cannot be told", TARGET_FAILED),
    Row("release-builds-minus-one", Shell("cmake -B build -DDIAMOND_RELEASE_BUILDS=-1 >/dev/null"), "release",
        "release: DIAMOND_RELEASE_BUILDS is -1: give the number of builds to run at once, or 0 for half the cores", TARGET_FAILED),
    Row("release-builds-minus-eight", Shell("cmake -B build -DDIAMOND_RELEASE_BUILDS=-8 >/dev/null"), "release",
        "release: DIAMOND_RELEASE_BUILDS is -8: give the number of builds to run at once, or 0 for half the cores", TARGET_FAILED),
    # The C library that a static download embeds: Debian's own of the native
    # version, or its architecture's newest where the archive lacks that.
    Row("release-libc-older", Fixture("an armhf static download that embeds an older libc6-dev:armhf"),
        "check:release_check", "diamond-9.9.9-linux-armv7hf.tar.gz embeds glibc 2.36-9+deb12u14, not the native build's"),
    Row("release-libc-cross-where-absent",
        Fixture("an armel static download that embeds the cross toolchain's C library, where its archive lacks the "
                "native version"),
        "check:release_check", "diamond-9.9.9-linux-armv5te.tar.gz embeds libc6-dev-armel-cross 2.36-8cross1, not the "
        "newest libc6-dev:armel of its archive, which lacks the native build's 2.36-9+deb12u15"),
    # The release's refusals of its builds, with cmake's workflows stood in
    # for (.ci/stand-in-cmake.py), by the release's check (.ci/release_check.py).
    Row("release-build-fails", Fixture("a release whose s390x build fails its tests"), "check:release_check",
        "release: no release, for these builds failed: s390x", TARGET_FAILED),
    Row("release-build-makes-nothing", Fixture("a release whose every build makes nothing"), "check:release_check",
        "release: no release, for windows made no diamond-…-win64.zip, which packaging/architectures.json says it "
        "makes; its folder holds nothing", TARGET_FAILED),
    # The release's own checks of its folder, each on a copy of the release
    # step's, with one file corrupted (.ci/release_check.py).
    Row("release-comparison-differs", Fixture("a second release whose amd64 .deb is a byte longer, and its SBOM too, "
                                              "each summed anew"),
        "check:release_check", "not reproducible: diamond_…_amd64.deb", shows="same_bytes"),
    Row("release-settings-default-in-gzip", Fixture("a static archive with a gzipped file that names the download "
                                                    "folder's default"),
        "check:release_check", "{archive}/notes.txt.gz names DIAMOND_DOWNLOAD_URL's default, "),
    Row("release-readme-path-alone", Fixture("a static archive whose README names CHANGELOG.md by its path alone"),
        "check:release_check", "{readme} names CHANGELOG.md, which {static} does not hold, and not as in {repository}"),
    Row("sbom-runtime-version", Fixture("an SBOM whose GCC runtime is of another version"), "check:release_check",
        "…{value}"),
    Row("sbom-runtime-licence", Fixture("an SBOM whose GCC runtime is under another licence"), "check:release_check",
        "…{value}"),
    Row("sbom-glibc-licence", Fixture("an SBOM whose glibc is of another licence"), "check:release_check", "…{value}"),
    Row("sbom-fedora-package", Fixture("an SBOM whose .rpm's libc.so.6 is of another Fedora package"),
        "check:release_check", "…{value}"),
    Row("sbom-namespace", Fixture("an SBOM whose namespace lacks the commit"), "check:release_check", "…{value}"),
    # The packages' comparison from two clones (.ci/reproducible.py).
    Row("reproducible-deb", Fixture("the second clone's .deb a byte longer"), "check:reproducible",
        "not reproducible: {package}"),
    Row("reproducible-rpm", Fixture("the second clone's .rpm a byte longer"), "check:reproducible",
        "not reproducible: {package}"),
    Row("reproducible-static", Fixture("the second clone's static archive a byte longer"), "check:reproducible",
        "not reproducible: {package}"),
    Row("reproducible-umask-rpm", Fixture("the .rpm made under umask 0002 a byte longer"), "check:reproducible",
        "not reproducible: {package}"),
    Row("reproducible-umask-static", Fixture("the static archive made under umask 0002, as another user, a byte "
                                             "longer"),
        "check:reproducible", "not reproducible: {package}"),
    # The families' verifiers, each by its family's check: uscan, %gpgverify
    # and makepkg refuse what is not the release, and rpmlint sees a key's mode.
    Row("uscan-gpgv-byte-changed", Fixture("a tarball with a byte changed, in Debian 12"), "check:debian_check",
        "uscan die: OpenPGP signature did not verify.", 2),
    Row("uscan-gpgv-other-key", Fixture("a tarball signed by another key, in Debian 12"), "check:debian_check",
        "uscan die: OpenPGP signature did not verify.", 2),
    Row("uscan-sopv-byte-changed", Fixture("a tarball with a byte changed, in Debian 13"), "check:debian_check",
        "ERROR:root:SOP Error NO_SIGNATURE (3): No Valid Signature found", 25),
    Row("uscan-sopv-other-key", Fixture("a tarball signed by another key, in Debian 13"), "check:debian_check",
        "ERROR:root:SOP Error NO_SIGNATURE (3): No Valid Signature found", 25),
    Row("gpgverify-byte-changed", Fixture("a tarball with a byte changed"), "check:fedora_check", "…BAD signature"),
    Row("rpmlint-key-mode", Fixture("the source package made again with its key of mode 0640"), "check:fedora_check",
        "strange-permission"),
    Row("makepkg-other-key", Fixture("a tarball signed by a key that validpgpkeys does not name"),
        "check:archlinux_check", "…{tarball} ... FAILED"),
    Row("makepkg-byte-changed", Fixture("a tarball with a byte changed"), "check:archlinux_check",
        "…{tarball} ... FAILED"),
    # The sign and recipes targets' refusals, of a key or a folder unfit,
    # on the keys and folders of the signing check (.ci/signing_check.py).
    Row("sign-no-gpg", Fixture("no gpg"), "check:signing_check", "sign: gpg is not installed (Debian's package gpg)"),
    Row("sign-not-release-key", Fixture("a key other than RELEASING.md's"), "check:signing_check",
        "sign: {key} is not the release key, {named}, which RELEASING.md and signing-key.asc name"),
    Row("sign-no-key-given-named", Fixture("no key given, where RELEASING.md names one"), "check:signing_check",
        "sign: DIAMOND_SIGNING_KEY is not set: give the release key that RELEASING.md names, as "
        "-DDIAMOND_SIGNING_KEY={named}"),
    Row("sign-subkey-fingerprint", Fixture("a subkey's fingerprint, where RELEASING.md names another key"),
        "check:signing_check", "sign: {subkey} is a subkey's fingerprint: name its primary key, {key}, which signs with its "
        "signing subkey"),
    Row("sign-subkey-fingerprint-of-release-key", Fixture("the signing subkey's fingerprint of RELEASING.md's key"),
        "check:signing_check", "sign: {subkey} is a subkey's fingerprint: name its primary key, {key}, which signs with its "
        "signing subkey"),
    Row("sign-no-key-given", Fixture("no key given, where RELEASING.md names none"), "check:signing_check",
        'sign: DIAMOND_SIGNING_KEY is not set: give the full fingerprint of the primary key, as gpg --list-keys '
        'shows it under "pub"'),
    Row("sign-short-key-id", Fixture("a key's short ID"), "check:signing_check",
        'sign: DIAMOND_SIGNING_KEY must be the full fingerprint of the primary key, as gpg --list-keys shows it under '
        '"pub", not "{short}"'),
    Row("sign-absent-key", Fixture("a key that the keyring lacks"), "check:signing_check",
        "sign: no secret key {key} in the keyring of GNUPGHOME ({home})"),
    Row("sign-absent-key-own-home", Fixture("a key that gpg's own keyring lacks, with no GNUPGHOME"), "check:signing_check",
        "sign: no secret key {key} in the keyring of {home}/.gnupg, gpg's own, for GNUPGHOME is not set"),
    Row("sign-expired-key", Fixture("a key that has expired"), "check:signing_check",
        "sign: the key {key} has expired: extend it with gpg --quick-set-expire {key} <when> (and its subkeys with "
        "gpg --quick-set-expire {key} <when> '*'), then sign"),
    Row("sign-certifying-key", Fixture("a key that only certifies, with no subkey"), "check:signing_check",
        "sign: the key {key} cannot sign: neither it nor a subkey of it that is valid can"),
    Row("sign-expired-subkey", Fixture("a key whose one signing subkey has expired"), "check:signing_check",
        "sign: the signing subkey {subkey} of {key} expired on …: extend it with gpg --quick-set-expire {key} <when> "
        "{subkey}, then sign"),
    Row("sign-weak-key", Fixture("an RSA key of 2048 bits"), "check:signing_check",
        "sign: the key {key} is neither Ed25519 nor RSA of 3072 bits or more (algorithm 1, 2048 bits)"),
    Row("sign-dsa-key", Fixture("a DSA key"), "check:signing_check",
        "sign: the key {key} is neither Ed25519 nor RSA of 3072 bits or more (algorithm 17, 2048 bits)"),
    Row("sign-elgamal-key", Fixture("a DSA key with an ElGamal subkey, as GnuPG 1 made them"), "check:signing_check",
        "sign: the key {key} is neither Ed25519 nor RSA of 3072 bits or more (algorithm 17, 2048 bits)"),
    Row("sign-dsa-subkey", Fixture("a key that certifies, whose signing subkey is DSA"), "check:signing_check",
        "sign: the signing subkey … of {key} is neither Ed25519 nor RSA of 3072 bits or more (algorithm 17, 2048 bits)"),
    Row("sign-folder-lacks-download", Fixture("a release folder without its tarball"), "check:signing_check",
        "sign: {folder} lacks {release}.tar.gz, which its record names"),
    Row("sign-folder-stray-file", Fixture("a release folder with a file that SHA256SUMS does not list"),
        "check:signing_check", "sign: {folder} holds stray, which SHA256SUMS does not list"),
    Row("sign-folder-sum-differs", Fixture("a release folder whose SHA256SUMS has a sum changed"), "check:signing_check",
        "sign: … does not match its sum in SHA256SUMS"),
    Row("sign-no-release-key", Fixture("a release of a commit whose RELEASING.md names no key"), "check:signing_check",
        'sign: {release}.tar.gz, the release\'s source, names no release key: its RELEASING.md says "Fingerprint: '
        'none yet", and it holds no signing-key.asc'),
    Row("recipes-no-release-key", Fixture("a release signed by hand, of a commit that names no key"),
        "check:signing_check", 'recipes: {release}.tar.gz, the release\'s source, names no release key: its RELEASING.md '
        'says "Fingerprint: none yet", and it holds no signing-key.asc', TARGET_FAILED),
    Row("sign-not-source-key", Fixture("a key other than the one that the release's own tarball names"),
        "check:signing_check", "sign: {key} is not the release key, {named}, which the release's own RELEASING.md and "
        "signing-key.asc name"),
    Row("sign-source-key-files-disagree", Fixture("a tarball whose RELEASING.md and signing-key.asc name two keys"),
        "check:signing_check", "sign: {release}.tar.gz's RELEASING.md names the release key {key}, but its signing-key.asc "
        "is {other}: commit the two together, and release again"),
    Row("sign-pinentry-cancelled", Fixture("a pinentry that its user cancels"), "check:signing_check",
        "sign: the passphrase of the key {key} was asked for, and its pinentry was cancelled: sign again, and give it"),
    Row("sign-wrong-passphrase", Fixture("a wrong passphrase, for a key of one part"), "check:signing_check",
        "sign: the passphrase given for the key {key} was wrong: nothing in {folder} changed, so sign again, and give "
        "the right one"),
    Row("sign-wrong-passphrase-subkey", Fixture("a wrong passphrase, for a key's signing subkey"), "check:signing_check",
        "sign: the passphrase given for the signing subkey {subkey} of {key} was wrong: nothing in {folder} changed, "
        "so sign again, and give the right one"),
    Row("sign-passphrase-not-cached", Fixture("no terminal, and a passphrase not cached"), "check:signing_check",
        "sign: the key {key} needs its passphrase, and gpg could not ask for it: run at a terminal (GPG_TTY), or "
        "cache it in gpg-agent first: allow-preset-passphrase in its gpg-agent.conf, then "
        "/usr/lib/gnupg/gpg-preset-passphrase --preset …, the keygrip of the key"),
    Row("sign-placeholders", Fixture("a release made at the placeholders, in a folder configured since"),
        "check:signing_check", "sign: {release} was made with the placeholders of DIAMOND_DOWNLOAD_URL, DIAMOND_HOMEPAGE, "
        "DIAMOND_MAINTAINER, DIAMOND_REPOSITORY: configure the real value of each (RELEASING.md, \"The release "
        "settings\"), and release again before the sign target", TARGET_FAILED),
    Row("recipes-placeholders", Fixture("a release made at the placeholders, in a folder configured since"),
        "check:signing_check", "recipes: {release} was made with the placeholders of DIAMOND_DOWNLOAD_URL, "
        "DIAMOND_HOMEPAGE, DIAMOND_MAINTAINER, DIAMOND_REPOSITORY: configure the real value of each", TARGET_FAILED),
    Row("sign-earlier-signing-kept", Fixture("a signed folder, and another key"), "check:signing_check",
        "sign: {key} is not the release key, {named}, which RELEASING.md and signing-key.asc name"),
    Row("sign-earlier-signature-broken", Fixture("a signed folder whose SHA256SUMS has a sum changed since"),
        "check:signing_check", "sign: SHA256SUMS.asc in {folder}, of an earlier signing, no longer verifies: sign again once "
        "the release is whole"),
    Row("recipes-unsigned", Fixture("a release not signed"), "check:signing_check",
        "recipes: {folder} is not a signed release: it has no ", TARGET_FAILED),
    Row("sign-no-fingerprint-line", Fixture("a checkout whose RELEASING.md has no \"Fingerprint:\" line"),
        "check:signing_check", 'sign: {releasing} has no "Fingerprint:" line, which names the release key'),
    Row("sign-revoked-key", Fixture("a key revoked by the certificate that gpg made with it"), "check:signing_check",
        "sign: the key {key} has been revoked"),
    Row("sign-folder-absent", Fixture("a release folder that is not there"), "check:signing_check",
        "sign: {absent} is not a release folder (cmake --build build --target release makes one)"),
    Row("sign-folder-no-record", Fixture("a release folder without its record"), "check:signing_check",
        "sign: {folder} holds no record of a release (*.release.json), where a release holds one: make it again "
        "with cmake --build build --target release"),
    Row("sign-folder-record-broken", Fixture("a release folder whose record is no JSON"), "check:signing_check",
        "sign: {folder}/{release}.release.json is no record of a release ("),
    Row("sign-folder-record-of-another", Fixture("a release folder whose record names another release"),
        "check:signing_check", "sign: {release}.release.json is the record of diamond-0.0.0, not of the release it is "
        "named for"),
    Row("sign-folder-download-changed", Fixture("a release folder whose tarball is a byte longer"), "check:signing_check",
        "sign: {release}.tar.gz is not the download that the record of {release} names: its sum differs"),
    Row("sign-folder-no-sums", Fixture("a release folder without SHA256SUMS"), "check:signing_check",
        "sign: {folder} is not a finished release: it has no SHA256SUMS"),
    Row("sign-folder-sums-line-broken", Fixture("a release folder whose SHA256SUMS has a line of no sum"),
        "check:signing_check", "sign: {folder}/SHA256SUMS has a line that is no sum of a download: a line of nothing"),
    Row("sign-folder-sums-stranger", Fixture("a release folder whose SHA256SUMS sums a file of no download"),
        "check:signing_check", "sign: SHA256SUMS lists stranger.tar.gz, which the record of {release} does not name"),
    Row("sign-folder-sums-lack-download", Fixture("a release folder whose SHA256SUMS lacks the tarball"),
        "check:signing_check", "sign: SHA256SUMS does not list {release}.tar.gz"),
    Row("sign-gpg-fails", Fixture("a gpg whose signing fails (.ci/stand-in-gpg.py)"), "check:signing_check",
        "sign: gpg could not sign {release}.tar.gz with {key}: gpg: signing failed: a fault planted by the signing "
        "check"),
    Row("sign-gpg-names-no-signer", Fixture("a gpg that signs and says no key that did"), "check:signing_check",
        "sign: gpg said no key that signed"),
    Row("sign-gpg-names-a-stranger", Fixture("a gpg that says a stranger's key signed"), "check:signing_check",
        "sign: gpg signed with 0000000000000000000000000000000000000000, which is no part of {key}"),
    Row("sign-gpg-cannot-export", Fixture("a gpg whose export fails"), "check:signing_check",
        "sign: gpg could not export the public key {key}"),
    Row("sign-source-no-fingerprint-line", Fixture("a release of a commit whose RELEASING.md has no \"Fingerprint:\" "
                                                   "line"),
        "check:signing_check", 'sign: {release}.tar.gz\'s RELEASING.md has no "Fingerprint:" line, which names the release '
        'key'),
    Row("sign-source-no-releasing", Fixture("a release of a commit without RELEASING.md"), "check:signing_check",
        "sign: {release}.tar.gz, the release's source, holds no RELEASING.md, which names the release key"),
    Row("recipes-key-file-of-two", Fixture("a signed release whose signing-key.asc holds two keys"), "check:signing_check",
        "recipes: {key_file} is not one public key", TARGET_FAILED),
    Row("recipes-key-not-source-key", Fixture("a signed release whose signing-key.asc is another key's"),
        "check:signing_check", "recipes: {key_file} is {key}, not the release key {named} that the release's own source "
        "names: sign it with that key", TARGET_FAILED),
    Row("recipes-no-such-value", Fixture("a recipe's template that names a value that there is not"),
        "check:signing_check", "recipes: {template} names @DIAMOND_NO_SUCH_VALUE@, which is no recipe value", TARGET_FAILED),
    # A signed release as the README verifies it, each fault refused by each
    # verifier that must see it, as it says so.
    Row("verify-changed-byte-gpgv", Fixture("a signed release whose tarball has a byte changed, as gpgv verifies it"),
        "check:signing_check", 'gpgv: BAD signature from "'),
    Row("verify-changed-byte-sqv", Fixture("a signed release whose tarball has a byte changed, as sqv verifies it"),
        "check:signing_check", "…Message has been manipulated"),
    Row("verify-changed-byte-sha256sum", Fixture("a signed release whose tarball has a byte changed, as sha256sum checks it"),
        "check:signing_check", "diamond-…tar.gz: FAILED"),
    Row("verify-changed-sum-gpgv", Fixture("a signed release whose SHA256SUMS has a sum changed, as gpgv verifies it"),
        "check:signing_check", 'gpgv: BAD signature from "'),
    Row("verify-changed-sum-sqv", Fixture("a signed release whose SHA256SUMS has a sum changed, as sqv verifies it"),
        "check:signing_check", "…Message has been manipulated"),
    Row("verify-other-key-sums-gpgv", Fixture("SHA256SUMS signed by another key, as gpgv verifies it"),
        "check:signing_check", "gpgv: Can't check signature: No public key", 2),
    Row("verify-other-key-sums-sqv", Fixture("SHA256SUMS signed by another key, as sqv verifies it"),
        "check:signing_check", "Missing key …, which is needed to verify signature."),
    Row("verify-no-signature-sums-gpgv", Fixture("SHA256SUMS without its signature, as gpgv verifies it"),
        "check:signing_check", "gpgv: can't open 'SHA256SUMS.asc': No such file or directory", 2),
    Row("verify-no-signature-sums-sqv", Fixture("SHA256SUMS without its signature, as sqv verifies it"),
        "check:signing_check", 'Error: Reading "SHA256SUMS.asc": No such file or directory'),
    Row("verify-other-key-tarball-gpgv", Fixture("the tarball signed by another key, as gpgv verifies it"),
        "check:signing_check", "gpgv: Can't check signature: No public key", 2),
    Row("verify-other-key-tarball-sqv", Fixture("the tarball signed by another key, as sqv verifies it"),
        "check:signing_check", "Missing key …, which is needed to verify signature."),
    Row("verify-no-signature-tarball-gpgv", Fixture("the tarball without its signature, as gpgv verifies it"),
        "check:signing_check", "gpgv: can't open 'diamond-…tar.gz.asc': No such file or directory", 2),
    Row("verify-no-signature-tarball-sqv", Fixture("the tarball without its signature, as sqv verifies it"),
        "check:signing_check", 'Error: Reading "diamond-…tar.gz.asc": No such file or directory'),
    # The README tells a user each file that a signed release holds, as
    # RELEASING.md tells a releaser.
    Row("readme-signature-unnamed", Fixture("a README that does not name the tarball's signature"),
        "check:signing_check", "README.md names no diamond-<version>.tar.gz.asc, which signing writes"),
    # A release setting of another form than its own, each form on a table of
    # values, at configure, every such setting in one line.
    Row("setting-maintainer-no-blank", Option("-DDIAMOND_MAINTAINER=Maintainer_Name_<name@example.org>"), "configure",
        'DIAMOND_MAINTAINER is "Maintainer_Name_<name@example.org>", which is not a name, a blank and <address>…: configure each so, as -DNAME=...'),
    Row("setting-maintainer-no-brackets", Option("-DDIAMOND_MAINTAINER=Jo Doe jo@example.org"), "configure",
        'DIAMOND_MAINTAINER is "Jo Doe jo@example.org", which is not a name, a blank and <address>…: configure each so, as -DNAME=...'),
    Row("setting-url-no-scheme", Option("-DDIAMOND_HOMEPAGE=example.org"), "configure",
        'DIAMOND_HOMEPAGE is "example.org", which is not a URL…: configure each so, as -DNAME=...'),
    Row("setting-url-blank", Option("-DDIAMOND_HOMEPAGE=https://example.org/a page"), "configure",
        'DIAMOND_HOMEPAGE is "https://example.org/a page", which is not a URL…: configure each so, as -DNAME=...'),
    Row("setting-url-no-host", Option("-DDIAMOND_DOWNLOAD_URL=https:///releases"), "configure",
        'DIAMOND_DOWNLOAD_URL is "https:///releases", which is not a URL…: configure each so, as -DNAME=...'),
    Row("setting-key-short-id", Option("-DDIAMOND_SIGNING_KEY=89abcdef01234567"), "configure",
        'DIAMOND_SIGNING_KEY is "89abcdef01234567", which is not a key\'s full fingerprint of 40 or 64 hexadecimal '
        'digits…: configure each so, as -DNAME=...'),
    Row("setting-key-41-digits", Option("-DDIAMOND_SIGNING_KEY=0123456789abcdef0123456789abcdef012345670"),
        "configure", 'DIAMOND_SIGNING_KEY is "0123456789abcdef0123456789abcdef012345670", which is not a key\'s full '
        'fingerprint…: configure each so, as -DNAME=...'),
    Row("setting-key-not-hex", Option("-DDIAMOND_SIGNING_KEY=G123456789abcdef0123456789abcdef01234567"),
        "configure", 'DIAMOND_SIGNING_KEY is "G123456789abcdef0123456789abcdef01234567", which is not a key\'s full '
        'fingerprint…: configure each so, as -DNAME=...'),
    Row("settings-two-in-one-line", (Option("-DDIAMOND_MAINTAINER=bad"), Option("-DDIAMOND_DOWNLOAD_URL=bad")),
        "configure", 'DIAMOND_MAINTAINER is "bad", which is not a name, a blank and <address>…; DIAMOND_DOWNLOAD_URL '
        'is "bad", which is not a URL…: configure each so, as -DNAME=...'),
    # The tests' time factor, as configure takes it and as the environment
    # gives it to the runner.
    Row("configure-time-factor-zero", Option("-DDIAMOND_TEST_TIME_FACTOR=0"), "configure",
        '  DIAMOND_TEST_TIME_FACTOR is "0", not a whole number of 1 or more'),
    Row("configure-time-factor-negative", Option("-DDIAMOND_TEST_TIME_FACTOR=-1"), "configure",
        '  DIAMOND_TEST_TIME_FACTOR is "-1", not a whole number of 1 or more'),
    Row("tests-time-factor-zero", Setting("DIAMOND_TEST_TIME_FACTOR=0"), "group:drawing",
        'FAIL: DIAMOND_TEST_TIME_FACTOR is "0", not a whole number of 1 or more'),
    Row("tests-time-factor-negative", Setting("DIAMOND_TEST_TIME_FACTOR=-1"), "group:drawing",
        'FAIL: DIAMOND_TEST_TIME_FACTOR is "-1", not a whole number of 1 or more'),
    Row("tests-time-factor-fraction", Setting("DIAMOND_TEST_TIME_FACTOR=2.5"), "group:drawing",
        'FAIL: DIAMOND_TEST_TIME_FACTOR is "2.5", not a whole number of 1 or more'),
    # Where there is no dpkg, and so no dpkg-shlibdeps, a .deb is refused for
    # want of Depends; it is still named of the plan's architecture, not of
    # cpack's guess of i386.
    Row("deb-without-shlibdeps", Hidden(("dpkg", "dpkg-shlibdeps")), "cpack:DEB",
        "  diamond_…_amd64.deb does not depend on the C"),
    # The plain machine that the groups run on: each hidden tool's group skipped.
    Row("plain-machine-groff", None, "group:manual",
        "SKIP: groff is not installed (Debian's package groff-base)", 77),
    Row("plain-machine-valgrind", None, "group:io-errors-memcheck",
        "SKIP: valgrind is not installed (Debian's package valgrind)", 77),
    Row("plain-machine-strace", None, "group:injected-faults",
        "SKIP: strace is not installed (Debian's package strace)", 77),
]

ACCEPTED = [
    # A release setting of its own form, as configure writes it: an address
    # without the slash at its end, a fingerprint upper-cased.
    Row("setting-url-slash-stripped", Fixture("DIAMOND_HOMEPAGE given with a slash at its end"),
        "check:signing_check", "DIAMOND_HOMEPAGE is https://example.org/diamond."),
    Row("setting-fingerprint-upper-cased", Fixture("DIAMOND_SIGNING_KEY given in lower case"),
        "check:signing_check", "the sign target's --key=0123456789ABCDEF0123456789ABCDEF01234567."),
    # The plan of builds decides a package's architecture: an .rpm follows
    # its architecture's name there.
    Row("plan-rpm-name-followed", Patch("packaging/architectures.json",
                                        r's/"debian": "amd64",    "linux": "x86_64"/"debian": "amd64",    "linux": "x86_64_v3"/'),
        "cpack:RPM", "CPack: - package: {clone}/build/diamond-…-1.x86_64_v3.rpm generated."),
    # And its file's name: a .deb follows its kind's there.
    Row("plan-deb-name-followed", Patch("packaging/architectures.json",
                                        r's/"deb": "{project}_{version}_{debian}.deb"/"deb": "{name}-{debian}.deb"/'),
        "cpack:DEB", "CPack: - package: {clone}/build/diamond-…-amd64.deb generated."),
    Row("rpmlint-key-mode-kept", Fixture("the source package made again with its key of mode 0644"), "check:fedora_check",
        ""),
    Row("release-readme-as-made", Fixture("the static archive's README as the release made it"), "check:release_check",
        ""),
    Row("dist-untracked-file", Shell("echo notes >notes.txt"), "dist", "-- dist: {clone}/build/diamond-"),
    Row("dist-release-commit", Shell(RELEASE_COMMIT), "dist", "-- dist: {clone}/build/diamond-9.9.9.tar.gz"),
    Row("configure-time-factor-two", Option("-DDIAMOND_TEST_TIME_FACTOR=2"), "configure",
        "-- Build files have been written to: "),
]


# A status that never says a fault was caught, whatever a row declares: a
# pass, the time limit's (timeout's 124), a command not found, or a signal
# (the shell's 128 and up, Python's negative).
NEVER_CAUGHT = (0, 124, 127)


def said_by(row, said):
    """Whether a line starts with the row's message, each "…" in it standing
    for anything, and none holds what the row says must go unsaid."""
    start = re.compile("^" + ".*".join(map(re.escape, row.message.split("…"))), re.M)
    return bool(start.search(said)) and not any(text in said for text in row.unsaid)


def accepted(row, status, said, kept):
    """The verdict on a value that must be taken: a pass that says so."""
    return status == 0 and kept and said_by(row, said)


def caught(row, status, said, kept):
    """The verdict: the catcher ended with the row's status, which is none
    that never counts, said the row's message at the start of a line, and
    left what it must as it was."""
    if status in NEVER_CAUGHT or not 0 < status < 128 or status != row.status:
        return False
    return kept and said_by(row, said)


# The refusals that no row tries, each with the reason why none can.
UNTRIED = {
    "has a blank in its path, which rpmbuild ":
        "every catcher of the release runs in the runner's clone, whose path has no blank, as RELEASING.md's command "
        "names its build folder",
    "sbom: SOURCE_DATE_EPOCH is not set":
        "the release sets it for the SBOM, which it alone writes: a guard for sbom.py run by hand",
    ", which packaging/fedora/sonames.json na":
        "only the SBOM of a whole release meets it, after every build: CONTRIBUTING.md's \"Add an architecture\" "
        "says so, and the release step makes one",
}

ROW = {row.name: row for row in ROWS + ACCEPTED}
# The rows judged so far by the check that imports this.
JUDGED = set()


def judge_check(name, check, *args, **known):
    """The row of this name judged on a check of CI's own, called with the
    arguments given: its status 1 where it fails, its message what it says."""
    try:
        check(*args)
        status, said = 0, ""
    except Failed as failure:
        status, said = 1, str(failure)
    judge(name, status, said, True, **known)


def judged_all(catcher, among=None):
    """Fails a check of CI's own that judged not every row that names it
    its catcher, or those among the names given where a run of it has rows
    of its own: a row that nothing judges shows nothing."""
    unjudged = [row.name for row in ROWS + ACCEPTED if row.catcher == catcher and row.name not in JUDGED and
                (among is None or row.name in among)]
    if unjudged:
        raise Failed(f"{catcher} judged none of the rows {' '.join(unjudged)}, which name it their catcher")


def judge(name, status, said, kept, **known):
    """The one verdict on the row of this name, its message's names in
    braces filled in from known; a row missed, or a value refused that it
    must take, fails the check that judged it, saying so in its last line."""
    if name not in ROW:
        raise Failed(f"the faults' table has no row {name}, which a check judges: add it")
    try:
        row = ROW[name]._replace(message=ROW[name].message.format(**known))
    except KeyError as missing:
        raise Failed(f"the row {name}'s message names {{{missing.args[0]}}}, which its catcher did not give")
    row = row
    taken = row in ACCEPTED or ROW[name] in ACCEPTED
    if (accepted if taken else caught)(row, status, said, kept):
        JUDGED.add(name)
        return
    tail = "\n".join(said.splitlines()[-40:])
    wanted = "pass" if taken else f"end with {row.status}"
    raise Failed(f"{tail}\n{row.catcher} did not {'take' if taken else 'catch'} the row {row.name} "
                 f"({row.planted()}): it ended with status {status}, where it must {wanted}, saying "
                 f"\"{row.message}\" and leaving what it must as it was")


def held():
    """The verdict held to literal cases, before any row relies on it: each
    a status, what was said and whether the kept files were kept, against a
    row of status 1 (or 2) that must say "FAIL x"."""
    failing, verifying = Row("t", None, "step:t", "FAIL x"), Row("t", None, "step:t", "FAIL x", 2)
    cases = [
        (failing, 1, "FAIL x: y\n", True, True),
        (failing, 1, "a line\nFAIL x\n", True, True),
        (failing, 0, "FAIL x\n", True, False),
        (failing, 124, "FAIL x\n", True, False),
        (failing, 127, "FAIL x\n", True, False),
        (failing, 137, "FAIL x\n", True, False),
        (failing, -9, "FAIL x\n", True, False),
        (failing, 2, "FAIL x\n", True, False),
        (failing, 1, "FAIL y\n", True, False),
        (failing, 1, "said: FAIL x\n", True, False),
        (failing, 1, "FAIL x\n", False, False),
        (Row("t", None, "step:t", "FAIL … of …"), 1, "FAIL 1A2B of C3D4: y\n", True, True),
        (Row("t", None, "step:t", "FAIL … of …"), 1, "FAIL 1A2B for C3D4\n", True, False),
        (Row("t", None, "step:t", "FAIL (x)."), 1, "FAIL (x)!\n", True, False),
        (Row("t", None, "step:t", "FAIL x", unsaid=("Error",)), 1, "FAIL x\nCMake Error\n", True, False),
        (Row("t", None, "step:t", "FAIL x", unsaid=("Error",)), 1, "FAIL x\n", True, True),
        (verifying, 2, "FAIL x\n", True, True),
        (verifying, 1, "FAIL x\n", True, False),
        (Row("t", None, "step:t", "FAIL x", 0), 0, "FAIL x\n", True, False),
        (Row("t", None, "step:t", "FAIL x", 124), 124, "FAIL x\n", True, False),
    ]
    wrong = [case for case in cases if caught(*case[:4]) != case[4]]
    taken = [(failing, 0, "FAIL x\n", True, True), (failing, 1, "FAIL x\n", True, False),
             (failing, 0, "FAIL y\n", True, False), (failing, 0, "FAIL x\n", False, False)]
    wrong += [case for case in taken if accepted(*case[:4]) != case[4]]
    return [f"status {status} with {said!r}, kept {kept}, for a row of status {row.status}: "
            f"{'caught' if verdict else 'missed'} where it must be {'missed' if verdict else 'caught'}"
            for row, status, said, kept, verdict in wrong]
