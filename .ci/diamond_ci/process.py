"""How a check starts, runs its commands and fails: a failure is one
exception, Failed, whose message the check prints as its last line."""

import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys


# The top of the checkout, two folders above this one.
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Failed(Exception):
    pass


def fail(why):
    raise Failed(why)


def quiet(*command, why="", log="", **options):
    """Runs a command with its output and errors kept aside (in the file log,
    where one is named), shown, their last lines, only where it fails, which
    fails the check, as why says; returns them."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
    if log:
        with open(log, "w") as out:
            out.write(done.stdout)
    if done.returncode != 0:
        lines = "".join(f"     {line}\n" for line in done.stdout.splitlines()[-60:])
        raise Failed(f"   {' '.join(command)} ended with status {done.returncode}; its last lines:\n{lines}"
                     f"{why or os.path.basename(command[0]) + ' failed'}")
    return done.stdout


def output(*command, **options):
    """A command's output, without its errors; its failure fails the check."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Failed(f"{done.stderr}{' '.join(command)} ended with status {done.returncode}")
    return done.stdout


def run(*command, **options):
    """A command's status and its output and errors together."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)


def run_within(seconds, *command, **options):
    """As run, but in a session of its own, ended whole at the time limit, as
    timeout ends a command: with status 124, and what it said by then; for a
    command that must refuse in seconds, and that goes on with its work
    where it does not."""
    started = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True, **options)
    try:
        said, _ = started.communicate(timeout=seconds)
        return subprocess.CompletedProcess(command, started.returncode, said)
    except subprocess.TimeoutExpired:
        os.killpg(started.pid, signal.SIGKILL)
        said, _ = started.communicate()
        return subprocess.CompletedProcess(command, 124, said)


def start():
    """A check's start, as lib.sh's for a shell one: at the top of the
    checkout, under LC_ALL=C, with packages and tarballs dated by the commit,
    as reproducible builds date them."""
    os.chdir(TOP)
    os.environ["LC_ALL"] = "C"
    os.environ["SOURCE_DATE_EPOCH"] = quiet("git", "log", "-1", "--format=%ct").strip()


def check(main):
    """Runs a check's main with its arguments, a failure its one last line."""
    start()
    try:
        main(*sys.argv[1:])
    except Failed as failure:
        print(failure)
        sys.exit(1)


def load(path, name):
    """The module of a Python file of the tree, by its path, which no import
    can reach without adding its folder to the search path."""
    located = importlib.util.spec_from_file_location(name, os.path.join(TOP, path))
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module


def package_of(command):
    """The Debian package of a command, as the tests' table of tools or CI's
    says, or "unknown"."""
    for table in ("packaging/tools.txt", ".ci/tools.txt"):
        for line in open(os.path.join(TOP, table)).read().splitlines():
            fields = line.split()
            if fields and fields[0] == command:
                return fields[1]
    return "unknown"


def requires(*commands):
    """Ends a check at once, in one line, where this machine lacks a command
    that it needs, each named with the Debian package that brings it."""
    missing = [f"{command} ({package_of(command)})" for command in commands if not shutil.which(command)]
    if missing:
        raise Failed(f"this check needs {' '.join(missing)}, which this machine lacks")


def as_builder(*command):
    """The command as the unprivileged user that builds as a distribution's
    build daemon does, with none of this environment: a list to run."""
    if subprocess.run(["id", "builder"], capture_output=True).returncode != 0 and \
            subprocess.run(["useradd", "--create-home", "builder"]).returncode != 0:
        raise Failed("the user builder could not be made: this step changes the machine, so it runs only as root")
    return ["runuser", "-u", "builder", "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/builder",
            "LANG=C.UTF-8", "LC_ALL=C", *command]


def same_bytes(one, two):
    """Fails unless the files are the same bytes, and shows how they differ
    where they do not, as diffoscope tells it."""
    if open(one, "rb").read() == open(two, "rb").read():
        return
    told = subprocess.run(["diffoscope", "--text", "-", one, two], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True).stdout
    lines = "".join(f"     {line}\n" for line in told.splitlines()[:80])
    raise Failed(f"   {one} and {two} differ:\n{lines}not reproducible: {os.path.basename(one)}")


# The commands of the docs that CI runs as their readers copy them from
# there, each a doc and the pattern of its line: the README's test command,
# RELEASING.md's release command, and each family's command in PACKAGING.md
# that builds its package from the downloads, in a copy of build/recipes/.
COMMANDS = {
    "readme-test": ("README.md", r"cmake -B build && cmake --build build && ctest .*"),
    "readme-install": ("README.md", r"cmake --install build --prefix [^ ]+ --strip"),
    "readme-uninstall": ("README.md", r"cmake --build build --target uninstall"),
    "release": ("RELEASING.md", r"cmake -B build && cmake --build build --target release"),
    "tag": ("RELEASING.md", r"export GPG_TTY=\$\(tty\) && git tag -s -u <full fingerprint> .* && git push .*"),
    "debian": ("PACKAGING.md", r"mkdir diamond && cp -r debian diamond/ && cd diamond && uscan .*"),
    "fedora": ("PACKAGING.md", r"rpmbuild .* -ba [^ ]*"),
    "archlinux": ("PACKAGING.md", r"gpg --import keys/pgp/\*.asc && makepkg .*"),
}


def doc_command(name):
    doc, pattern = COMMANDS[name]
    for line in open(os.path.join(TOP, doc)).read().splitlines():
        if re.fullmatch(pattern, line):
            return line
    raise Failed(f"{doc} has no command {pattern}")


def hidden(paths, command):
    """Under unshare --mount: each folder hidden under an empty tmpfs of this
    namespace alone, and each file under /dev/null, which runs nothing, then
    the command in this process's place."""
    for path in paths:
        if os.path.isdir(path):
            quiet("mount", "-t", "tmpfs", "none", path)
        else:
            quiet("mount", "--bind", "/dev/null", path)
    os.execvp(command[0], command)
