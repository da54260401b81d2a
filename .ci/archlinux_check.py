"""Arch Linux's recipe as a packager meets it: a release signed with a
throwaway key and served on loopback, the PKGBUILD that the recipes target
wrote for it, and PACKAGING.md's command for Arch, run as an unprivileged
user with .ci/families/archlinux/makepkg.conf (Arch's flags and LTO); what must
hold of it is said beside each check below.

    python3 .ci/archlinux_check.py SCRATCH     as root"""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True
from diamond_ci.builds import (COMPILE_LINE, LINK_LINE, all_tests_passed, every_line_has,  # noqa: E402
    makepkg_conf, our_options, packaged_hardening)
from diamond_ci.process import Failed, as_builder, check, doc_command, quiet, requires, run_within  # noqa: E402
from diamond_ci.faults import judge, judged_all  # noqa: E402
from diamond_ci.releases import SETTINGS, SignedRelease, change_byte, new_key, sign_as  # noqa: E402

SUMS = "Validating source files with sha256sums"
SIGNATURES = "Verifying source file signatures with gpg"


def forget_settings():
    for folder in ("/home/builder/.gnupg", "/home/builder/.config/pacman"):
        shutil.rmtree(folder, ignore_errors=True)


def main(scratch):
    requires("useradd", "runuser", "makepkg", "fakeroot", "bsdtar", "readelf", "gpg", "curl", "python3")
    release = SignedRelease(scratch)
    top = os.path.join(scratch, "makepkg")
    # Where makepkg's pacman keeps its database, which a Debian machine lacks.
    os.makedirs("/var/lib/pacman", exist_ok=True)
    quiet(*as_builder("true"))
    # The builder's own settings and keyring, afresh.
    forget_settings()
    atexit.register(forget_settings)
    quiet("install", "-D", "-m", "644", "-o", "builder", ".ci/families/archlinux/makepkg.conf",
          "/home/builder/.config/pacman/makepkg.conf")

    def makepkg(folder, options):
        """PACKAGING.md's command, as the builder, in a fresh copy of the
        recipes in folder, with makepkg's options in place of --syncdeps:
        this Debian machine has no Arch packages to install, and CI's own
        stand in for them."""
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(release.recipes, folder)
        quiet("chown", "-R", "builder:", folder)
        command = doc_command("archlinux").replace("--syncdeps", options)
        return as_builder("env", f"SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']}", "VERBOSE=1", "sh", "-c",
                          command), folder

    def said(step, verdict, log):
        """What makepkg said of the tarball at its step, in the log."""
        lines = open(log).read().splitlines()
        near = [near for i, line in enumerate(lines) if step in line for near in lines[i:i + 2]]
        if not any(f"{release.release}.tar.gz ... {verdict}" in line for line in near):
            raise Failed(f"{open(log).read()}makepkg's {step} did not say {verdict}")

    log = os.path.join(scratch, "build.log")
    command, folder = makepkg(top, "--nodeps")
    built = quiet(*command, cwd=folder, log=log, why="PACKAGING.md's command for Arch Linux failed")
    said(SUMS, "Passed", log)
    said(SIGNATURES, "Passed", log)
    all_tests_passed(log)
    if "CMake Warning" in built:
        raise Failed("configure warned")
    lto = makepkg_conf("LTOFLAGS")
    every_line_has(log, COMPILE_LINE, makepkg_conf("CXXFLAGS") + lto + our_options(log, "compile"))
    every_line_has(log, LINK_LINE, makepkg_conf("LDFLAGS") + lto + our_options(log, "link"))
    unpacked = os.path.join(top, "unpacked")
    with tarfile.open(os.path.join(top, f"diamond-{release.version}-1-x86_64.pkg.tar.gz")) as package:
        package.extractall(unpacked)
    program = os.path.join(unpacked, "usr", "bin", "diamond")
    packaged_hardening(program, scratch)
    # As namcap would: the package depends on glibc, and the program links no
    # library but glibc's; the recipe names its maintainer.
    if "depend = glibc" not in open(os.path.join(unpacked, ".PKGINFO")).read().splitlines():
        raise Failed("the package does not depend on glibc")
    needed = [name for name in re.findall(r"\(NEEDED\).*\[(.*)\]", quiet("readelf", "-d", program))
              if name != "libc.so.6"]
    if needed:
        raise Failed(f"the program links {' '.join(needed)}, which its depends do not name")
    if f"# Maintainer: {SETTINGS['DIAMOND_MAINTAINER']}" not in open(os.path.join(release.recipes, "PKGBUILD")).read().splitlines():
        raise Failed("the PKGBUILD does not name DIAMOND_MAINTAINER as its maintainer")

    # makepkg --verifysource passes the release, and refuses a signature by
    # another key, though the builder has that key too, and the tarball with
    # a byte changed.
    again = os.path.join(scratch, "again")
    verified = os.path.join(scratch, "verified.log")
    command, folder = makepkg(again, "--verifysource --nodeps")
    quiet(*command, cwd=folder, log=verified, why="makepkg --verifysource refused the release")
    said(SIGNATURES, "Passed", verified)
    other = new_key("other", "ed25519", "sign", "1d")
    exported = subprocess.run(["gpg", "--batch", "--armor", "--export", other], capture_output=True, check=True).stdout
    quiet(*as_builder("gpg", "--batch", "--quiet", "--import"), input=exported.decode())
    refused = os.path.join(scratch, "refused.log")
    for row, fault, step in (("makepkg-other-key", lambda: sign_as(other, release.tarball), SIGNATURES),
                             ("makepkg-byte-changed", lambda: change_byte(release.tarball), SUMS)):
        fault()
        command, folder = makepkg(again, "--verifysource --nodeps")
        done = run_within(120, *command, cwd=folder)
        open(refused, "w").write(done.stdout)
        judge(row, done.returncode, done.stdout, True, tarball=f"{release.release}.tar.gz")
        said(step, "FAILED", refused)
        release.restore()
    judged_all("check:archlinux_check")
    print("   makepkg --verifysource passes the release, and refuses another key's signature and a changed byte")


if __name__ == "__main__":
    check(main)
