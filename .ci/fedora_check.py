"""Fedora's recipe as a packager meets it: a release signed with a throwaway
key and served on loopback, the recipe that the recipes target wrote for it,
and PACKAGING.md's command for Fedora, run by rpmbuild as an unprivileged
user with the stand-in macros of .ci/families/fedora/ (Fedora's flags and macros);
what must hold of it is said beside each check below.

    python3 .ci/fedora_check.py SCRATCH        as root"""

import atexit
import glob
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import (COMPILE_LINE, LINK_LINE, all_tests_passed, every_line_has,  # noqa: E402
    our_options, packaged_hardening)
from diamond_ci.process import Failed, as_builder, check, doc_command, quiet, requires, run, run_within  # noqa: E402
from diamond_ci.faults import judge, judged_all  # noqa: E402
from diamond_ci.releases import SignedRelease, change_byte  # noqa: E402

MACROS = ".ci/families/fedora/macros"
RPMLINT = ("rpmlint", "-c", "cmake/scripts/rpmlint-fedora.toml")


def macro(name):
    """A macro's value, as the stand-in macros set it."""
    for line in open(MACROS):
        if line.startswith(f"%{name} "):
            return line[len(name) + 2:].strip()
    raise Failed(f"{MACROS} sets no %{name}")


def tags(log):
    """The tags of rpmlint's errors and warnings in its log."""
    return [found.group(1) for found in re.finditer(r": [EW]: ([^ \n]+)", open(log).read())]


def rpmlint(log, *files):
    done = run(*RPMLINT, *files)
    open(log, "w").write(done.stdout)
    # Its status is 64 and more for what it found; less, for what stopped it.
    if 0 < done.returncode < 64:
        raise Failed(f"{done.stdout}rpmlint did not check {' '.join(files)}")
    return tags(log)


def main(scratch):
    requires("useradd", "runuser", "rpmbuild", "rpmlint", "readelf", "gpg", "gpgv", "curl", "python3")
    release = SignedRelease(scratch)
    top = os.path.join(scratch, "rpmbuild")
    quiet(*as_builder("true"))
    # The builder's own macros, where rpm 4.19 and later read them and where older ones do.
    os.makedirs("/home/builder/.config/rpm", exist_ok=True)
    open("/home/builder/.config/rpm/macros", "w").write(f"{open(MACROS).read()}%_topdir {top}\n")
    shutil.copy(os.path.join(os.path.dirname(MACROS), "gpgverify.sh"), "/home/builder/.config/rpm/gpgverify.sh")
    if os.path.lexists("/home/builder/.rpmmacros"):
        os.remove("/home/builder/.rpmmacros")
    os.symlink(".config/rpm/macros", "/home/builder/.rpmmacros")

    def forget_macros():
        shutil.rmtree("/home/builder/.config/rpm", ignore_errors=True)
        if os.path.lexists("/home/builder/.rpmmacros"):
            os.remove("/home/builder/.rpmmacros")
    atexit.register(forget_macros)

    def rpmbuild(folder, stages, fresh=True):
        """PACKAGING.md's command, as the builder, in a fresh copy of the
        recipes in folder (or, not fresh, in folder as it is), with its
        stages -ba made stages and --nodeps: the build dependencies are
        Fedora's packages, which this Debian machine has by other names."""
        if fresh:
            for made in (folder, top):
                shutil.rmtree(made, ignore_errors=True)
            shutil.copytree(release.recipes, folder)
            os.mkdir(top)
            quiet("chown", "-R", "builder:", folder, top)
        command = doc_command("fedora").replace(" -ba ", f" --nodeps {stages} ")
        return as_builder("env", f"SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']}", "sh", "-c", command), folder

    log = os.path.join(scratch, "build.log")
    command, folder = rpmbuild(os.path.join(scratch, "recipes"), "-ba")
    built = quiet(*command, cwd=folder, log=log, why="PACKAGING.md's command for Fedora failed")
    all_tests_passed(log)
    every_line_has(log, COMPILE_LINE, macro("build_cflags").split() + our_options(log, "compile"))
    every_line_has(log, LINK_LINE, macro("build_ldflags").split() + our_options(log, "link"))

    # Configure warns of nothing but the variables that the macros set and
    # the project does not use.
    warned, within = [], False
    for line in built.splitlines():
        within = within or line.startswith("CMake Warning")
        if within:
            warned.append(line)
            within = not line.startswith("-- ")
    if warned:
        text = "\n".join(warned) + "\n"
        if sum(line.startswith("CMake Warning") for line in warned) != 1 or \
                "\n  Manually-specified variables were not used by the project:\n" not in text:
            raise Failed(f"{text}\nconfigure warned of more than unused variables")
        for variable in re.findall(r"^    (\S+)", text, re.M):
            if not re.search(f"-D{re.escape(variable)}[:=]", open(MACROS).read()):
                raise Failed(f"{text}\nconfigure warned of {variable}")

    version, dist = release.version, macro("dist")
    for package in ("diamond", "diamond-debuginfo"):
        if not os.path.isfile(f"{top}/RPMS/x86_64/{package}-{version}-1{dist}.x86_64.rpm"):
            raise Failed(f"rpmbuild made no {package}")
    package = f"{top}/RPMS/x86_64/diamond-{version}-1{dist}.x86_64.rpm"
    source = f"{top}/SRPMS/diamond-{version}-1{dist}.src.rpm"
    # No tag but those of rpmlint-allowed.txt that every package shows, of
    # this rpmlint's version.
    rpmlint_version = re.search(r"^\d+\.\d+", run("rpmlint", "--version").stdout, re.M).group(0)
    expected = sorted(fields[0] for fields in (line.split() for line in open("cmake/scripts/rpmlint-allowed.txt"))
                      if len(fields) > 2 and re.match("[a-z]", fields[0]) and fields[1] == "every"
                      and (fields[2] == "all" or rpmlint_version in fields[2].split(",")))
    found = sorted(rpmlint(f"{top}/rpmlint.log", package))
    if found != expected:
        raise Failed(f"{open(f'{top}/rpmlint.log').read()}rpmlint found other tags than {' '.join(expected)}")
    # The recipe and its source package, as Fedora's reviewers lint them;
    # shown to fail first, the source package made again with the key of
    # mode 0640, which only the source package shows.
    (key,) = glob.glob(os.path.join(folder, "gpgkey-*.asc"))
    for row, mode in (("rpmlint-key-mode", 0o640), ("rpmlint-key-mode-kept", 0o644)):
        os.chmod(key, mode)
        quiet(*rpmbuild(folder, "-bs", fresh=False)[0], cwd=folder, why="the source package could not be made again")
        unexpected = sorted(set(rpmlint(f"{top}/rpmlint-source.log", f"{release.recipes}/diamond.spec", source))
                            - set(expected))
        # Found, a tag is rpmlint's failure; none, its pass.
        judge(row, 1 if unexpected else 0, "\n".join(unexpected), True)

    # The source package asks for valgrind on the architecture it was made
    # for, one of Fedora's valgrind_arches.
    if "valgrind" not in quiet("rpm", "-qp", "--requires", source).splitlines():
        raise Failed("the recipe asks for no valgrind on x86_64, where Fedora ships it")

    unpacked = os.path.join(top, "unpacked")
    os.mkdir(unpacked)
    archive = subprocess.run(["rpm2cpio", package], capture_output=True, check=True).stdout
    subprocess.run(["cpio", "-idm", "--quiet"], input=archive, cwd=unpacked, check=True)
    packaged_hardening(f"{unpacked}/usr/bin/diamond", scratch)

    # %gpgverify, first in %prep, refuses the tarball with a byte changed.
    change_byte(release.tarball)
    command, folder = rpmbuild(os.path.join(scratch, "again"), "-bp")
    done = run_within(120, *command, cwd=folder)
    judge("gpgverify-byte-changed", done.returncode, done.stdout, True)
    release.restore()
    judged_all("check:fedora_check")
    print("   %gpgverify refuses a tarball with a byte changed")


if __name__ == "__main__":
    check(main)
