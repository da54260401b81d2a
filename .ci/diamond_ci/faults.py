"""The one table of planted faults, and the one verdict on each: every check
of CI's and every refusal of the release layer is shown to fail on a fault
planted for it, here, by .ci/faults.py, which runs the rows.

A row names:
    name     what --list and a run name it by
    plant    what it plants in a clone of the checkout: Patch, a sed
             expression on one file, or None, the plain machine itself
    catcher  what must catch it: group:GROUP, a test group of the program
             built with the fault; runner:PART, a part of
             .ci/runner-check.sh; step:STEP, a step of .ci/run; or
             refusals, the release's refusals and failed build alone
             (.ci/release_check.py refusals)
    message  a line, or the start of one, that the catcher must say
    status   the status that it must end with: 1, its failure, unless the
             row says otherwise, such as a skip's 77

What a catcher must leave as it was: the clone's tracked files as planted,
for every row."""

from typing import NamedTuple, Optional


class Patch(NamedTuple):
    file: str
    sed: str

    def __str__(self):
        return f"{self.sed} in {self.file}"


class Row(NamedTuple):
    name: str
    plant: Optional[Patch]
    catcher: str
    message: str
    status: int = 1


# The rows, by what their faults are planted in: the program, its build and
# the test runner; the release layer; and the plain machine of the groups.
ROWS = [
    Row("io-errors-diagnostic-form", Patch("src/main.cpp", r's/"diamond: %s: %s\\n"/"diamond: %s %s\\n"/'),
        "group:io-errors", ""),
    Row("write-error-ignored", Patch("src/diamond.cpp", r"s/return putUnlocked(c, out) != EOF;/putUnlocked(c, out); return true;/"),
        "group:io-errors", ""),
    Row("terminal-reads-past-line", Patch("src/main.cpp", r"s/while (c != '\\n' \&\& c != EOF) {/while (c != EOF) {/"),
        "group:terminal", ""),
    Row("drawing-lower-indent", Patch("src/diamond.cpp", r"s/ok = putRow(out, n - i, 2 \* i - 3);/ok = putRow(out, n - i + 1, 2 * i - 3);/"),
        "group:drawing", ""),
    Row("reading-blank-class", Patch("src/main.cpp", r"s/c >= '\\t' \&\& c <= '\\r'/c >= '\\t' \&\& c <= '\\n'/"),
        "group:reading", ""),
    Row("hardening-now-misspelt", Patch("cmake/modules/Hardening.cmake", r"s/LINKER:-z,now\b/LINKER:-z,nwo/"),
        "group:hardening", ""),
    Row("hardening-no-pie", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\nset_property(TARGET diamond PROPERTY POSITION_INDEPENDENT_CODE OFF)/"),
        "group:hardening", ""),
    Row("hardening-no-fortify", Patch("CMakeLists.txt", r's/^diamond_harden(diamond)$/&\ntarget_compile_options(diamond PRIVATE "SHELL:-U _FORTIFY_SOURCE")/'),
        "group:hardening", ""),
    Row("hardening-norelro", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,norelro)/"),
        "group:hardening", ""),
    Row("hardening-lazy", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,lazy)/"),
        "group:hardening", ""),
    Row("hardening-execstack", Patch("CMakeLists.txt", r"s/^diamond_harden(diamond)$/&\ntarget_link_options(diamond PRIVATE LINKER:-z,execstack)/"),
        "group:hardening", ""),
    Row("call-counts-line-buffered", Patch("src/main.cpp", r"s/outputBuffer.data(), _IOFBF/outputBuffer.data(), _IOLBF/"),
        "group:call-counts", ""),
    Row("terminal-stops-at-return", Patch("src/main.cpp", r"s/while (c != '\\n' \&\& c != EOF) {/while (c != '\\n' \&\& c != '\\r' \&\& c != EOF) {/"),
        "group:terminal", ""),
    Row("read-error-after-size", Patch("src/main.cpp", r"s/if (std::ferror(stdin) != 0) {/if (std::ferror(stdin) != 0 \&\& size == 0) {/"),
        "group:io-errors", ""),
    Row("rest-of-input-seek-lost", Patch("src/main.cpp", r"s/std::fseek(in, 0, SEEK_CUR);//;s/^    return EXIT_SUCCESS;/    std::fseek(stdin, 0, SEEK_CUR);\n&/"),
        "group:rest-of-input", ""),
    Row("runner-required-tool-skipped", Patch("tests/harness.py", r"/if whose == MACHINE and facts.require_tools:/{n;s/failures.append(name)/pass/}"),
        "runner:facility", ""),
    Row("runner-hang-unnamed", Patch("tests/harness.py", r's/print(f"FAIL {name}: ran past its limit: {_overdue\[0\]}")/print(f"FAIL {name}")/'),
        "runner:hangs", ""),
    Row("runner-limit-unscaled", Patch("tests/harness.py", r"s/deadline = time.monotonic() + seconds(limit)/deadline = time.monotonic() + limit/"),
        "runner:hangs", ""),
    Row("runner-skip-passes", Patch("tests/harness.py", r"/^def not_meaningful/,/sys.exit/s/sys.exit(SKIP_STATUS)/sys.exit(0)/"),
        "runner:verdicts", ""),
    Row("runner-memcheck-unchecked", Patch("tests/diamond_test.py", r's/"io-errors-memcheck": test_io_errors_memcheck,/"io-errors-memcheck": test_io_errors,/'),
        "runner:verdicts", ""),
    Row("runner-case-leaves-child", Patch("tests/harness.py", r"/^def finish(/,/^def /s/^        end(proc.pid)$/        pass/"),
        "runner:lingering", ""),
    Row("sign-placeholders-taken", Patch("packaging/record.py", r"s/^    if named:$/    if named and False:/"),
        "step:signing", ""),
    Row("settings-form-unchecked", Patch("cmake/modules/ReleaseSettings.cmake", r's/if(NOT value MATCHES "\${pattern}" OR/if(FALSE AND/'),
        "step:signing", ""),
    Row("settings-faults-first-only", Patch("cmake/modules/ReleaseSettings.cmake", r's/^  list(JOIN DIAMOND_RELEASE_SETTING_FAULTS "; " faults)$/  list(GET DIAMOND_RELEASE_SETTING_FAULTS 0 faults)/'),
        "step:signing", ""),
    Row("settings-key-length-unchecked", Patch("cmake/modules/ReleaseSettings.cmake", r's/AND NOT digits MATCHES "^(0|40|64)\$"/AND FALSE/'),
        "step:signing", ""),
    Row("sign-wrong-passphrase-code", Patch("packaging/signing.py", r"s/code \& 0xFFFF == 11/code == 11/"),
        "step:signing", ""),
    Row("recipes-edits-replaced", Patch("packaging/recipes.py", r"s/^    kept = keep_edited(recipes)$/    kept = None/"),
        "step:signing", ""),
    Row("sign-no-release-key-taken", Patch("packaging/signing.py", r"s/^    if named is None and key_file is None:$/    if False:/"),
        "step:signing", ""),
    Row("sign-key-files-disagree", Patch("packaging/signing.py", r"s/^    if committed != named:$/    if False:/"),
        "step:signing", ""),
    Row("sign-other-key-taken", Patch("packaging/signing.py", r"s/^    if key != source_key:$/    if False:/"),
        "step:signing", ""),
    Row("recipes-key-unchecked", Patch("packaging/recipes.py", r"s/^    named = signing.release_key_of(/    named = fingerprint or signing.release_key_of(/"),
        "step:signing", ""),
    Row("sign-cancel-code", Patch("packaging/signing.py", r"s/code \& 0xFFFF == 99/code == 99/"),
        "step:signing", ""),
    Row("install-record-outside-destdir", Patch("cmake/scripts/InstallRecord.cmake", r"s/file \${sum} \$ENV{DESTDIR}\${file}/file ${sum} ${file}/"),
        "step:install-tree", ""),
    Row("uninstall-changed-removed", Patch("cmake/scripts/Uninstall.cmake", r"s/if(NOT now STREQUAL sum)/if(FALSE)/"),
        "step:install-tree", ""),
    Row("tarball-author-date", Patch("cmake/archive-commit", r"s/%H %cs/%H %as/"),
        "step:tarball", ""),
    Row("lint-pkgbuild", Patch("packaging/archlinux/PKGBUILD.in", r"s/^# Maintainer: .*$/&\ncd build/"),
        "step:lint", ""),
    Row("lint-cmake-long-line", Patch("cmake/modules/Version.cmake", r's/^include(.*ChangelogRelease.cmake")$/&\nset(unused_here "a line that runs on and on and on, and on again, past the hundred and twenty characters of a line of the tree")/'),
        "step:lint", ""),
    Row("lint-shell-cd", Patch(".ci/newer.sh", r"s/^\. \.ci\/lib\.sh$/\. .ci\/lib.sh\ncd $HOME/"),
        "step:lint", ""),
    Row("lint-python-unused", Patch("packaging/record.py", r"s/^import json$/&\nimport textwrap/"),
        "step:lint", ""),
    Row("docs-missing-file", Patch("CONTRIBUTING.md", r"s/`bench\/README.md` |$/`bench\/READ-ME.md` |/"),
        "step:docs", ""),
    Row("docs-readme-diagnostic", Patch("README.md", r"s/`diamond: read error: Is a directory`/`diamond: read error`/"),
        "step:docs", ""),
    Row("docs-stated-parallelism", Patch("RELEASING.md", r"s/rounded up, so one at least\./rounded down./"),
        "step:docs", ""),
    Row("docs-setting-no-row", Patch(".ci/diamond_ci/downloads.py", r'/^    "DIAMOND_HOMEPAGE": /d'),
        "step:docs", ""),
    Row("docs-family-no-row", Patch("PACKAGING.md", r"/^| Fedora | `.ci\/fedora_check.py`/d"),
        "step:docs", ""),
    Row("docs-family-no-step", Patch(".ci/run", r"/^step_fedora_build() /d"),
        "step:docs", ""),
    Row("settings-defaults-alike", Patch("cmake/modules/ReleaseSettings.cmake", r's|"https://www.example.invalid/diamond"|"https://example.invalid/diamond"|'),
        "step:signing", ""),
    Row("skips-allow-all", Patch(".ci/skips", r"s/^\(every *\)^-\[.*$/\1.*/"),
        "step:readme", ""),
    Row("plan-emulator-no-package", Patch("packaging/architectures.json", r'/"debian": "arm64"/s/"package": "qemu-user"/"package": ""         /'),
        "step:readme", ""),
    Row("release-snapshot-taken", Patch("cmake/modules/Committed.cmake", r's/if(version MATCHES "\[+\]")/if(TRUE)/'),
        "refusals", ""),
    Row("release-failed-build-taken", Patch("packaging/downloads.py", r"s/^    if failed:$/    if False:/"),
        "refusals", ""),
    Row("release-builds-cap-lost", Patch("packaging/downloads.py", r"s/max_workers=slots/max_workers=len(table)/"),
        "refusals", ""),
    Row("release-builds-below-one", Patch("packaging/downloads.py", r"s/^    if args.builds < 0:$/    if False:/"),
        "refusals", ""),
    Row("release-builds-signing-key-kept", Patch("packaging/downloads.py", r's/DIAMOND_SIGNING_KEY="")$/DIAMOND_NO_SETTING="")/'),
        "refusals", ""),
    Row("release-builds-setting-lost", Patch("cmake/modules/Packaging.cmake", r"s/ --builds \${DIAMOND_RELEASE_BUILDS}$//"),
        "refusals", ""),
    Row("release-earlier-removed", Patch("packaging/downloads.py", r"s/^    os.makedirs(made)$/&\n    shutil.rmtree(args.output, ignore_errors=True)/"),
        "refusals", ""),
    Row("release-tool-package-unnamed", Patch("cmake/toolchains/debian-cross.cmake", r"s/ (Debian's package \${package})//"),
        "refusals", ""),
    # The plain machine that the groups run on: each hidden tool's group skipped.
    Row("plain-machine-groff", None, "group:manual", "", 77),
    Row("plain-machine-valgrind", None, "group:io-errors-memcheck", "", 77),
    Row("plain-machine-strace", None, "group:injected-faults", "", 77),
]


# A status that never says a fault was caught, whatever a row declares: a
# pass, the time limit's (timeout's 124), a command not found, or a signal
# (the shell's 128 and up, Python's negative).
NEVER_CAUGHT = (0, 124, 127)


def caught(row, status, said, kept):
    """The verdict: the catcher ended with the row's status, which is none
    that never counts, said the row's message at the start of a line, and
    left what it must as it was."""
    if status in NEVER_CAUGHT or not 0 < status < 128 or status != row.status:
        return False
    return kept and any(line.startswith(row.message) for line in said.splitlines())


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
        (verifying, 2, "FAIL x\n", True, True),
        (verifying, 1, "FAIL x\n", True, False),
        (Row("t", None, "step:t", "FAIL x", 0), 0, "FAIL x\n", True, False),
        (Row("t", None, "step:t", "FAIL x", 124), 124, "FAIL x\n", True, False),
    ]
    wrong = [case for case in cases if caught(*case[:4]) != case[4]]
    return [f"status {status} with {said!r}, kept {kept}, for a row of status {row.status}: "
            f"{'caught' if verdict else 'missed'} where it must be {'missed' if verdict else 'caught'}"
            for row, status, said, kept, verdict in wrong]
