"""Every script of the tree passes its language's linter: shellcheck for
shell, with no finding (a disable says why, in a word); Python compiled and
pyflakes clean; CMake by cmake-lint, under the project's conventions in
cmake/lint.yaml (a disable there, or in a file, says why). A missing linter
fails, never passes unrun.

    python3 .ci/lint.py        from the top of the checkout

A script is known by its extension, .sh or .py; a shell script whose name
its tools fix, without one, by its first line (#! of sh or bash) or a
shellcheck shell= directive before its first command (Debian's rules is a
makefile, not shell)."""

import re
import shutil
import subprocess
import sys


def tracked(*patterns):
    return subprocess.run(["git", "ls-files", "--", *patterns], capture_output=True, text=True,
                          check=True).stdout.split()


def shell_by_content():
    """The tracked shell scripts without .sh, each told by its #! line or by
    a shellcheck shell= directive before its first command, where shellcheck
    takes one for the whole file."""
    found = []
    for file in tracked():
        if file.endswith(".sh"):
            continue
        try:
            lines = open(file, encoding="utf-8").read().splitlines()
        except (UnicodeDecodeError, IsADirectoryError):
            continue
        top = []
        for line in lines:
            if line.strip() and not line.startswith("#"):
                break
            top.append(line)
        shebang = bool(top) and re.match(r"#!\S*(/|env )(ba)?sh\b", top[0])
        if shebang or any(line.startswith("# shellcheck shell=") for line in top):
            found.append(file)
    return found


def main():
    linters = {"shellcheck": "shellcheck", "pyflakes3": "pyflakes3", "cmake-lint": "cmake-format"}
    missing = [f"{tool} (Debian's package {package})" for tool, package in linters.items() if not shutil.which(tool)]
    if missing:
        sys.exit(f"lint: {' and '.join(missing)} not installed")
    shell = sorted(set(tracked("*.sh")) | set(shell_by_content()))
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
    cmake = tracked("CMakeLists.txt", "*/CMakeLists.txt", "*.cmake", "*.cmake.in")
    result = subprocess.run(["cmake-lint", *cmake, "--config-files", "cmake/lint.yaml"], capture_output=True, text=True)
    # It prints its summary whatever it finds; only its findings are shown.
    findings = [line for line in result.stdout.splitlines() if ": [" in line]
    print("\n".join(findings + result.stderr.splitlines()), end="\n" if findings or result.stderr else "")
    failed |= result.returncode != 0 or bool(findings)
    print(f"   lint: {len(shell)} shell scripts by shellcheck, {len(python)} Python ones by pyflakes, "
          f"{len(cmake)} CMake files by cmake-lint" + (": findings above" if failed else ", no finding"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
