"""Debian's recipe as a packager meets it, on Debian 12 or 13: a release
signed with a throwaway key and served on loopback, the recipe that the
recipes target wrote for it, and PACKAGING.md's command for Debian, run as
an unprivileged user; what must hold of it is said beside each check below.

    python3 .ci/debian_check.py SCRATCH [ROOT CHROOTS]    as root

ROOT is the tarball of a Debian 12 root for autopkgtest, which is not run,
and says so, without it; CHROOTS the folder of .ci/chroots.sh, whose chroot
of testing lints the upload on Debian 12."""

import glob
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import (COMPILE_LINE, LINK_LINE, all_tests_passed, every_line_has,  # noqa: E402
    our_options, packaged_hardening)
from diamond_ci.process import Failed, as_builder, check, doc_command, quiet, requires, run, run_within  # noqa: E402
from diamond_ci.faults import judge, judged_all  # noqa: E402
from diamond_ci.releases import SignedRelease, change_byte, new_key, sign_as  # noqa: E402

# Lintian, as an upload to unstable meets it, shows no tag but these: the
# tag, the lintians that show it (12, 13, testing, or every), and why.
ALLOWED_TAGS = [
    ("initial-upload-closes-no-bugs", "every", "CI uploads no package, so closes no ITP"),
    ("debian-watch-uses-insecure-uri", "every", "only loopback serves CI's release, over plain http"),
    ("newer-standards-version", "12,13", "the recipe meets testing's policy, newer than this lintian knows"),
    ("older-debian-watch-file-standard", "testing", "uscan 2.23 of Debian 12 and 13 reads no watch file past version 4"),
    ("package-uses-old-debhelper-compat-version", "testing", "debhelper 13.11 of Debian 12 has no compat 14"),
    ("redundant-priority-optional-field", "testing", "Debian 12's lintian asks for Priority"),
    ("redundant-rules-requires-root-no-field", "testing", "Debian 12's lintian asks for Rules-Requires-Root"),
]
# As root lintian warns of that on a line of its own, which is no tag.
ROOT_WARNING = "running with root privileges is not recommended!"


def lint(which, files, chroots):
    """The lintian of Debian 12 or 13 (which, the one here) or of testing,
    which runs in its chroot, on the files."""
    allowed = ",".join(tag for tag, where, _ in ALLOWED_TAGS if where == "every" or which in where.split(","))
    lintian = ["lintian", "--pedantic", "-I", "-E", "--suppress-tags", allowed]
    if which == "testing":
        folder = os.path.join(chroots, "forky", "lint")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        for file in files:
            shutil.copy(file, folder)
        changes = [os.path.basename(file) for file in files if file.endswith(".changes")]
        forky = os.path.join(chroots, "forky")

        def in_forky():
            os.chroot(forky)
            os.chdir("/lint")
        said = run("/usr/bin/lintian", *lintian[1:], *changes, preexec_fn=in_forky).stdout
        shutil.rmtree(folder)
    else:
        said = run(*lintian, *files).stdout
    tags = [line for line in said.splitlines() if line != ROOT_WARNING]
    if tags:
        raise Failed(f"lintian ({which}): {' '.join(tags)}")


def autopkgtest(release, distro, tree, root):
    """The DEP-8 test of the installed package, in the root unpacked for it
    alone, in a user namespace of the builder's (its subordinate ids,
    uidmap's tools)."""
    # useradd gives a user subordinate ids only where /etc/subuid was there first.
    for ids in ("/etc/subuid", "/etc/subgid"):
        lines = open(ids).read().splitlines() if os.path.exists(ids) else []
        if not any(line.startswith("builder:") for line in lines):
            open(ids, "a").write(f"builder:{100000 + 65536 * len(lines)}:65536\n")
    # The root holds no package lists, which the test's Depends need.
    said = quiet(*as_builder("autopkgtest", "--setup-commands=apt-get update -qq",
                             f"{distro}/diamond_{release.version}-1_amd64.deb", f"{tree}/", "--", "unshare",
                             "--release", "bookworm", "--tarball", root),
                 log=os.path.join(distro, "autopkgtest.log"), why="autopkgtest failed")
    for test in ("draws", "groups"):
        if not re.search(f"^{test} *PASS$", said, re.M):
            raise Failed(f"{said}autopkgtest's {test} did not pass")
    # Every group ran but preloaded-faults, which builds a library with a
    # compiler that no test installs: a tool lost from the tests' Depends
    # would skip its group quietly.
    groups = len(quiet("python3", "tests/diamond_test.py", "--groups").split())
    if f"\ngroups: {groups - 1} passed, 0 failed\n" not in f"\n{said}\n":
        verdicts = [line for line in said.splitlines() if line.startswith(("groups:", "SKIP"))]
        raise Failed("\n".join(verdicts + [f"autopkgtest's groups did not run all {groups} but one"]))
    print(f"   autopkgtest: groups: {groups - 1} passed, 0 failed")


# The rows of uscan's refusals, a tarball with a byte changed and one
# signed by another key, for each Debian that this check runs on: gpgv
# verifies for Debian 12's uscan, and sopv for Debian 13's.
USCAN_ROWS = {"bookworm": ("uscan-gpgv-byte-changed", "uscan-gpgv-other-key"),
              "trixie": ("uscan-sopv-byte-changed", "uscan-sopv-other-key")}


def uscan_refusals(release, scratch):
    """uscan refuses the tarball with a byte changed, and another key's
    signature, for its signature, as gpgv (Debian 12) or sopv (Debian 13) says."""
    again = os.path.join(scratch, "again", "diamond")

    def uscan():
        shutil.rmtree(os.path.join(scratch, "again"), ignore_errors=True)
        shutil.copytree(os.path.join(release.recipes, "debian"), os.path.join(again, "debian"))
        return ("uscan", "--download-current-version")

    def refused(row):
        done = run_within(120, *uscan(), cwd=again)
        judge(row, done.returncode, done.stdout, True)

    # Each Debian's uscan says it in its own words and status.
    release_name = re.search(r"^VERSION_CODENAME=(.*)$", open("/etc/os-release").read(), re.M).group(1)
    if release_name not in USCAN_ROWS:
        raise Failed(f"USCAN_ROWS names no rows of uscan's refusals in Debian {release_name}: add them, and theirs "
                     "in .ci/diamond_ci/faults.py")
    rows = USCAN_ROWS[release_name]
    change_byte(release.tarball)
    refused(rows[0])
    release.restore()
    sign_as(new_key("other", "ed25519", "sign", "1d"), release.tarball)
    refused(rows[1])
    release.restore()
    judged_all("check:debian_check", rows)
    quiet(*uscan(), cwd=again)


def main(scratch, root="", chroots=""):
    requires("useradd", "runuser", "dpkg-buildpackage", "dh", "blhc", "hardening-check", "uscan", "lintian", "gpg",
             "python3", "aarch64-linux-gnu-g++", *(["autopkgtest", "newuidmap"] if root else []))
    release = SignedRelease(scratch)
    distro = os.path.join(scratch, "distro")
    shutil.copytree(release.recipes, distro)
    tree = os.path.join(distro, "diamond")
    quiet(*as_builder("true"))
    quiet("chown", "-R", "builder:", distro)
    log = os.path.join(distro, "build.log")
    built = quiet(*as_builder("sh", "-c", doc_command("debian")), cwd=distro, log=log,
                  why="PACKAGING.md's command for Debian failed")
    # gpgv's verdict (Debian 12), or sopv's line of the key that signed (Debian 13).
    if 'Good signature from "diamond release' not in built and not re.search(f"^[^ ]* {release.key} ", built, re.M):
        raise Failed(f"uscan verified no signature by {release.key}")
    all_tests_passed(log)
    version = release.version
    if not re.search(f" diamond_{re.escape(version)}.orig.tar.gz.asc$",
                     open(f"{distro}/diamond_{version}-1.dsc").read(), re.M):
        raise Failed("the .dsc lacks the tarball's signature")

    # What this release's dpkg asks of every compile and link, with the
    # options that the rules file sets, and what of ours it lacks.
    found = re.search(r"^export DEB_BUILD_MAINT_OPTIONS = (.*)$", open(f"{tree}/debian/rules").read(), re.M)
    if not found:
        raise Failed("packaging/debian/debian/rules sets no DEB_BUILD_MAINT_OPTIONS")

    def flags(name):
        return quiet("dpkg-buildflags", "--get", name, cwd=tree,
                     env=dict(os.environ, DEB_BUILD_MAINT_OPTIONS=found.group(1))).split()
    every_line_has(log, COMPILE_LINE, flags("CXXFLAGS") + flags("CPPFLAGS") + our_options(log, "compile"))
    every_line_has(log, LINK_LINE, flags("LDFLAGS") + our_options(log, "link"))
    quiet("blhc", "--all", log)
    unpacked = os.path.join(distro, "unpacked")
    quiet("dpkg-deb", "-x", f"{distro}/diamond_{version}-1_amd64.deb", unpacked)
    # No function of the program needs a stack canary, and Debian's start
    # files drop the IBT note, so those two checks cannot see anything here.
    # Branch protection is arm64's, which Debian 13's hardening-check asks of
    # amd64 too.
    unseen = ["--nostackprotector", "--nocfprotection"]
    if "--nobranchprotection" in run("hardening-check", "--help").stdout:
        unseen.append("--nobranchprotection")
    quiet("hardening-check", *unseen, f"{unpacked}/usr/bin/diamond")
    packaged_hardening(f"{unpacked}/usr/bin/diamond", scratch)
    here = open("/etc/debian_version").read().split(".")[0]
    changes = f"{distro}/diamond_{version}-1_amd64.changes"
    lint(here, [changes], chroots)
    # On Debian 12, testing's lintian on the same upload, in its chroot.
    if here == "12":
        if not os.access(os.path.join(chroots, "forky", "usr", "bin", "lintian"), os.X_OK):
            raise Failed("no chroot of forky with lintian: bash .ci/run install-tools makes it")
        # The upload's files, as its .changes lists them.
        listed = re.search(r"^Files:\n((?: .*\n)*)", open(changes).read(), re.M).group(1)
        lint("testing", [changes] + [os.path.join(distro, line.split()[4]) for line in listed.splitlines()],
             chroots)

    if root:
        autopkgtest(release, distro, tree, root)
    else:
        print("   autopkgtest: not run here, for no root was given to run it in")
    uscan_refusals(release, scratch)

    built = quiet(*as_builder("dpkg-buildpackage", "-a", "arm64", "-Pnocheck", "-us", "-uc", "-b"), cwd=tree,
                  log=os.path.join(distro, "cross.log"), why="the arm64 cross-build failed")
    if "-mbranch-protection=standard" not in built:
        raise Failed("arm64 lacks branch protection")
    cross = glob.glob(f"{distro}/diamond_{version}-1_arm64.deb")
    if not cross or quiet("dpkg-deb", "-f", cross[0], "Architecture").strip() != "arm64":
        raise Failed("not arm64")
    lint(here, cross, chroots)


if __name__ == "__main__":
    check(main)
