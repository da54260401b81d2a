"""Every script of the tree passes its language's linter: shellcheck for
shell, with no finding (a disable says why, in a word); Python compiled and
pyflakes clean. A missing linter fails, never passes unrun.

    python3 .ci/lint.py        from the top of the checkout

A script is known by its extension, .sh or .py, but for those whose names
the tools fix, named here (Debian's rules is a makefile, not shell)."""

import shutil
import subprocess
import sys

# Shell scripts whose names their tools fix, without an extension.
SHELL_BY_NAME = [
    ".ci/run",
    "packaging/debian/debian/tests/draws",
    "packaging/debian/debian/tests/groups",
    "packaging/archlinux/PKGBUILD.in",
]


def tracked(*patterns):
    return subprocess.run(["git", "ls-files", "--", *patterns], capture_output=True, text=True,
                          check=True).stdout.split()


def main():
    missing = [tool for tool in ("shellcheck", "pyflakes3") if not shutil.which(tool)]
    if missing:
        sys.exit(f"lint: {' and '.join(missing)} not installed (Debian's packages shellcheck and pyflakes3)")
    shell = sorted(set(tracked("*.sh")) | set(SHELL_BY_NAME))
    python = sorted(tracked("*.py"))
    failed = False
    # -x follows what a script sources; the PKGBUILD is bash that makepkg sources.
    result = subprocess.run(["shellcheck", "-x", "--shell=bash", *shell])
    failed |= result.returncode != 0
    for script in python:
        try:
            compile(open(script).read(), script, "exec")
        except SyntaxError as error:
            print(f"{script}:{error.lineno}: {error.msg}")
            failed = True
    result = subprocess.run(["pyflakes3", *python])
    failed |= result.returncode != 0
    print(f"   lint: {len(shell)} shell scripts by shellcheck, {len(python)} Python ones by pyflakes"
          + (": findings above" if failed else ", no finding"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
