"""Reproducibility, as a distribution checks it.

    python3 .ci/reproducible.py packages SCRATCH
        the packages that cpack makes of amd64: the same bytes from two clones
        in other folders, and under umask 0002 (the static archive as a user
        other than root too); and what the .deb and the .rpm hold
    python3 .ci/reproducible.py tarball SCRATCH
        the source tarball: exactly what git tracks, the same bytes for
        another user and under reprotest, and so the Debian package"""

import glob
import os
import re
import subprocess
import sys
import tarfile

# Nothing written into the checkout: no compiled module beside this one.
sys.dont_write_bytecode = True
from diamond_ci.builds import version_of  # noqa: E402
from diamond_ci.process import Failed, as_builder, check, quiet, run, same_bytes  # noqa: E402
from diamond_ci.faults import judge_check, judged_all  # noqa: E402

REQUIRE = "-DDIAMOND_TEST_REQUIRE_TOOLS=ON"


def one(pattern):
    """The one file that a pattern matches."""
    found = glob.glob(pattern)
    if len(found) != 1:
        raise Failed(f"{pattern} matches {len(found)} files, not one")
    return found[0]


# The packages that cpack makes of amd64, in each clone, and those of the
# second made again under umask 0002, which must be the same bytes.
PACKAGES = ["build/diamond_*.deb", "build/diamond-*.rpm", "build-static/diamond-*-linux-*.tar.gz"]
UMASKED = ["build/umask/diamond-*.rpm", "build-static/umask/diamond-*-linux-*.tar.gz"]


def compared(clones):
    """Fails unless each package of the first clone is the same bytes as the
    second's, and as the second's made under umask 0002."""
    for package in PACKAGES:
        made = one(os.path.join(clones[0], package))
        same_bytes(made, one(os.path.join(clones[1], package)))
    for package in UMASKED:
        folder, _, name = package.split("/")
        same_bytes(one(os.path.join(clones[0], folder, name)), one(os.path.join(clones[1], package)))


def packages(scratch):
    clones = [os.path.join(scratch, "one", "diamond"), os.path.join(scratch, "two", "elsewhere")]
    for clone in clones:
        quiet("git", "clone", "-q", ".", clone)
        quiet("cmake", "-B", "build", REQUIRE, cwd=clone)
        quiet("cmake", "--build", "build", cwd=clone)
        quiet("cpack", "-G", "DEB;RPM", cwd=os.path.join(clone, "build"))
        quiet("cmake", "-B", "build-static", "-DDIAMOND_STATIC=ON", REQUIRE, cwd=clone)
        quiet("cmake", "--build", "build-static", cwd=clone)
        quiet("cpack", "-G", "External", cwd=os.path.join(clone, "build-static"))
    # Under umask 0002; and the static archive made by a user of another id,
    # as a maintainer who releases as a plain user makes it: root's files are
    # that user's in a user namespace of its own.
    quiet("cpack", "-G", "DEB;RPM", "-B", "umask", cwd=os.path.join(clones[1], "build"), umask=0o002)
    quiet("unshare", "--user", "--map-user=4242", "--map-group=4242", "cpack", "-G", "External", "-B", "umask",
          cwd=os.path.join(clones[1], "build-static"), umask=0o002)
    compared(clones)
    # Shown to fail: each package of the second clone, and each made under
    # umask 0002, a byte longer in turn, is told by its name.
    for package, row in zip(PACKAGES + UMASKED, ("reproducible-deb", "reproducible-rpm", "reproducible-static",
                                                 "reproducible-umask-rpm", "reproducible-umask-static")):
        made = one(os.path.join(clones[1], package))
        kept = open(made, "rb").read()
        with open(made, "ab") as longer:
            longer.write(b"\0")
        judge_check(row, compared, clones, package=os.path.basename(made))
        with open(made, "wb") as restored:
            restored.write(kept)
    judged_all("check:reproducible")
    # The .deb made under umask 0002: the same control and data, member by member.
    deb, umasked = one(os.path.join(clones[0], "build/diamond_*.deb")), one(os.path.join(clones[1], "build/umask/diamond_*.deb"))
    for member in ("control.tar.gz", "data.tar.gz"):
        for package, copy in ((deb, "one"), (umasked, "umask")):
            with open(os.path.join(scratch, f"{copy}-{member}"), "wb") as out:
                out.write(subprocess.run(["ar", "p", package, member], capture_output=True, check=True).stdout)
        same_bytes(os.path.join(scratch, f"one-{member}"), os.path.join(scratch, f"umask-{member}"))

    contents = quiet("dpkg-deb", "--contents", deb)
    for file in ("bin/diamond", "share/man/man1/diamond.1.gz", "share/doc/diamond/copyright",
                 "share/doc/diamond/changelog.gz", "share/doc/diamond/CHANGELOG.md.gz"):
        if not re.search(f" ./usr/{re.escape(file)}$", contents, re.M):
            raise Failed(f"the .deb lacks /usr/{file}")
    contents = quiet("rpm", "-qp", "--qf", "[%{FILEFLAGS:fflags} %{FILEMODES:perms} %{FILENAMES}\n]",
                     one(os.path.join(clones[0], "build/diamond-*.rpm")))
    for file in (" -rwxr-xr-x /usr/bin/diamond", "d -rw-r--r-- /usr/share/man/man1/diamond.1.gz",
                 "l -rw-r--r-- /usr/share/licenses/diamond/LICENSE", "d -rw-r--r-- /usr/share/doc/diamond/README.md",
                 "d -rw-r--r-- /usr/share/doc/diamond/CHANGELOG.md"):
        if file not in contents.splitlines():
            raise Failed(f"the .rpm lacks {file}:\n{contents}")
    owned = [line for line in contents.splitlines()
             if re.search(r" /usr/share/man$| /usr/share/man/man1$| /usr/share/licenses$", line)]
    if owned:
        raise Failed(f"the .rpm owns a standard folder: {owned}")


def tarball(scratch):
    clone = os.path.join(scratch, "one")
    quiet("git", "clone", "-q", ".", clone)
    open(os.path.join(clone, "untracked-notes.txt"), "w").close()
    quiet("cmake", "-B", "build", cwd=clone)
    quiet("cmake", "--build", "build", "--target", "dist", cwd=clone)
    release = f"diamond-{version_of(os.path.join(clone, 'build'))}"
    made = os.path.join(clone, "build", f"{release}.tar.gz")
    with tarfile.open(made) as archive:
        members = archive.getmembers()
    names = [member.name for member in members]
    outside = [name for name in names if name != release and not name.startswith(f"{release}/")]
    if outside:
        raise Failed(f"outside {release}/: {outside}")
    stray = [name for name in names if "untracked-notes" in name or "/.git/" in name
             or name.startswith(f"{release}/build")]
    if stray:
        raise Failed(f"in the tarball: {stray}")
    files = {member.name for member in members if not member.isdir()}
    tracked = {f"{release}/{file}" for file in quiet("git", "ls-files").splitlines()}
    if files != tracked:
        raise Failed(f"not the tracked files: {sorted(files ^ tracked)}")
    # Each member owned by root, of mode 0644 or 0755, whatever git's own
    # tar.umask (0002) would give.
    modes = {(("d" if m.isdir() else "-") + oct(m.mode)[-3:], m.uid, m.gid) for m in members}
    wrong = modes - {("-644", 0, 0), ("-755", 0, 0), ("d755", 0, 0)}
    if wrong:
        raise Failed(f"the tarball's members are not all root's, of mode 0644 or 0755: {sorted(wrong)}")
    for file in ("LICENSE", "CHANGELOG.md", "README.md", "man/diamond.1.in", "src/main.cpp", "tests/diamond_test.py"):
        if f"{release}/{file}" not in names:
            raise Failed(f"tarball lacks {file}")

    # A snapshot is named by its commit's date, not its author's: a commit
    # authored years before it was made.
    dated = os.path.join(scratch, "dated")
    quiet("git", "clone", "-q", ".", dated)
    changelog = os.path.join(dated, "CHANGELOG.md")
    text = open(changelog).read()
    open(changelog, "w").write(text.replace("## [Unreleased]\n", "## [Unreleased]\n\n- A change.\n", 1))
    subprocess.run(["git", "-c", "user.name=ci", "-c", "user.email=ci@diamond.test", "commit", "-q", "-am", "A change"],
                   cwd=dated, check=True, env=dict(os.environ, GIT_AUTHOR_DATE="2001-02-03T04:05:06Z",
                                                   GIT_COMMITTER_DATE="2031-04-05T06:07:08Z"))
    quiet("cmake", "-B", "build", cwd=dated)
    version = version_of(os.path.join(dated, "build"))
    if "+git20310405." not in version:
        raise Failed(f"a snapshot committed on 2031-04-05 is named {version}")
    # And so is its tarball's build, offline, which has no .git but the
    # commit that git archive writes into it.
    quiet("cmake", "--build", "build", "--target", "dist", cwd=dated)
    offline = os.path.join(scratch, "dated-offline")
    os.makedirs(offline)
    quiet("tar", "-xzf", os.path.join(dated, "build", f"diamond-{version}.tar.gz"), "-C", offline)
    unpacked = os.path.join(offline, f"diamond-{version}")
    quiet("cmake", "-B", "build", cwd=unpacked)
    if version_of(os.path.join(unpacked, "build")) != version:
        raise Failed(f"the tarball of a snapshot committed on 2031-04-05, built offline, is named "
                     f"{version_of(os.path.join(unpacked, 'build'))}, not {version}")

    # The same bytes for another user, under umask 0077.
    builder = os.path.join(scratch, "builder", "diamond")
    quiet("git", "clone", "-q", ".", builder)
    quiet(*as_builder("true"))
    quiet("chown", "-R", "builder:", os.path.join(scratch, "builder"))
    quiet(*as_builder("cmake", "-B", "build"), cwd=builder, umask=0o077)
    quiet(*as_builder("cmake", "--build", "build", "--target", "dist"), cwd=builder, umask=0o077)
    same_bytes(made, os.path.join(builder, "build", f"{release}.tar.gz"))

    for what, variations, build, artefact in (
            ("the tarball", "+all,-domain_host,-user_group", "cmake -B build-dist && cmake --build build-dist --target dist",
             f"build-dist/{release}.tar.gz"),
            ("the Debian package", "+all,-domain_host,-user_group,-umask",
             "cmake -B build-deb && cmake --build build-deb && cd build-deb && cpack -G DEB", "build-deb/diamond_*.deb")):
        done = run("reprotest", f"--variations={variations}", build, artefact, cwd=clone)
        if done.returncode != 0:
            raise Failed(f"{done.stdout}{what} is not reproducible")


def main(which, scratch):
    {"packages": packages, "tarball": tarball}[which](os.path.abspath(scratch))


if __name__ == "__main__":
    check(main)
