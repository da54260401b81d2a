"""The test runner's harness: the build's facts, processes and their groups,
time limits, test tools, prerequisites, and the verdicts of cases and groups.
The cases themselves are in diamond_test.py.

Every case has a time limit that fits its work, QUICK for a run that takes
milliseconds and more where a case asks for it, each times the build's time
factor (for emulators and slow machines); the first case to pass its limit
fails by name and ends the group. Every process that a case starts is in a
process group of its own, ended with the case however it ends, and with the
runner when a signal ends it.

A case that cannot run here names the prerequisite it lacks (see
PREREQUISITES) and is reported skipped, with the reason; a group ends with
status 77, which CTest reports as skipped, when it has no meaning for the
build or its tool is missing. For want of a tool or a facility of this
machine, both fail instead when the build requires its test tools.
"""

import argparse
import contextlib
import ctypes
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Guards against a hang, not speed targets, in seconds before the time factor:
# a run that takes milliseconds, and one that draws or reads gigabytes.
QUICK = 5
LARGE = 120
# What CTest takes for a test that did not run.
SKIP_STATUS = 77
# The tools that some groups need, each looked for as the build names it.
TEST_TOOLS = ("groff", "valgrind", "strace", "readelf")


def package_of(command):
    """The Debian package that brings a command, as packaging/tools.txt says."""
    table = Path(__file__).resolve().parent.parent / "packaging" / "tools.txt"
    for line in table.read_text().splitlines() if table.is_file() else []:
        fields = line.split()
        if fields and fields[0] == command:
            return fields[1]
    return "unknown"


class Facts:
    """What the tests need to know of the build. Configure writes them to
    diamond-test-facts.txt beside the program, as NAME=VALUE lines; CTest's
    environment, or the caller's, wins over the file, so that a group run by
    hand gives the verdict that it gives under CTest. Lines that are not the
    tests' own (DIAMOND_TEST_*) are the environment that the program needs,
    such as Wine's."""

    def load(self, program):
        values = {}
        file = Path(program).resolve().parent / "diamond-test-facts.txt"
        if file.is_file():
            for line in file.read_text().splitlines():
                name, _, value = line.partition("=")
                if name.startswith("DIAMOND_TEST_"):
                    values[name] = value
                elif name:
                    os.environ.setdefault(name, value)
        values.update((name, value) for name, value in os.environ.items() if name.startswith("DIAMOND_TEST_"))

        def fact(name, default=""):
            return values.get(f"DIAMOND_TEST_{name}", default)

        self.program = os.path.abspath(program)
        # The target system as CMake names it: Windows ends its lines with CR LF.
        self.windows = fact("SYSTEM") == "Windows"
        self.newline = b"\r\n" if self.windows else b"\n"
        # The command that runs a program built for another system (wine, qemu).
        self.runner = shlex.split(fact("RUNNER"))
        self.command = [*self.runner, self.program]
        self.compiler = fact("COMPILER")
        # The build's compiler, which builds the preloaded library.
        self.cxx = fact("CXX")
        self.require_tools = fact("REQUIRE_TOOLS") == "1"
        # As configure holds it: a factor of 0, or below, would end every case
        # at once, and a fraction is no factor that configure takes.
        factor = fact("TIME_FACTOR") or "1"
        if not re.fullmatch(r"[1-9][0-9]*", factor):
            print(f'FAIL: DIAMOND_TEST_TIME_FACTOR is "{factor}", not a whole number of 1 or more')
            sys.exit(1)
        self.time_factor = int(factor)
        self.memcheck = fact("MEMCHECK") != "0"
        self.sanitized = fact("SANITIZED") == "1"
        self.coverage = fact("COVERAGE") == "1"
        self.static = fact("STATIC") == "1"
        self.portable = fact("PORTABLE") == "1"
        # What the build's hardening must show, None where that is not known,
        # and why it has none, where it has none.
        self.hardening = fact("HARDENING", None)
        self.hardening_none = fact("HARDENING_NONE")
        # The marks that the program must show whatever configure applied,
        # where the caller knows the toolchain (CI), from ELF_MARKS's names.
        self.hardening_marks = fact("HARDENING_MARKS").split()
        # The options of configure's that the toolchain refused.
        self.hardening_refused = fact("HARDENING_REFUSED").split()
        self.comment_removed = fact("COMMENT_REMOVED") == "1"
        self.manual = fact("MANUAL")
        # Each test tool where the build names it; else it is looked for on the PATH.
        self.tools = {name: fact(name.upper()) for name in TEST_TOOLS}


facts = Facts()


def seconds(limit):
    """A limit of the cases, in seconds, as this build's time factor scales it."""
    return limit * facts.time_factor


failures = []
passed = 0
skipped = 0


class TimedOut(Exception):
    """A case that ran past its time limit, which ends the group."""


# What of a case ran past its limit, until the case's verdict names it.
_overdue = []


def overdue(what):
    """Records that a process of the case under way ran past its limit, of
    so many seconds; the case's verdict, next, fails it by name and ends the
    group."""
    _overdue.append(what)


# The process groups of the cases' processes that may still run.
LIVE = set()


def spawn(args, **kwargs):
    """Starts a case's process in a process group of its own."""
    proc = subprocess.Popen(args, start_new_session=True, **kwargs)
    LIVE.add(proc.pid)
    return proc


def end(group):
    """Ends every process still running in a case's process group."""
    try:
        os.killpg(group, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    LIVE.discard(group)


def end_all():
    """Ends every case's processes that may still run."""
    for group in list(LIVE):
        end(group)


def finish(proc, stdin=None, deadline=None, limit=QUICK):
    """Waits for a case's process within its time limit (or until the
    deadline) and returns what it wrote to its pipes and its status; its
    whole group is ended then. Past the limit, it returns nothing and no
    status, and the case fails."""
    try:
        left = seconds(limit) if deadline is None else max(deadline - time.monotonic(), 0)
        out, err = proc.communicate(stdin, timeout=left)
        return out, err, proc.returncode
    except subprocess.TimeoutExpired:
        overdue(f"{left:g} s: {shlex.join(map(str, proc.args))}")
        return b"", b"", None
    finally:
        end(proc.pid)


def read_line(stream, deadline):
    """The first line that a case's process writes to stream, waited for no
    later than the deadline."""
    data = b""
    while b"\n" not in data:
        if not select.select([stream], [], [], max(deadline - time.monotonic(), 0))[0]:
            overdue("waiting for a line from the program")
            break
        chunk = os.read(stream.fileno(), 1 << 20)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n", 1)[0] + b"\n" if b"\n" in data else data


def io_calls(pid):
    """The read and the write system calls that process pid has made, and the
    bytes that its reads returned, as Linux counts them in /proc/<pid>/io."""
    with open(f"/proc/{pid}/io") as io:
        fields = dict(line.split(": ") for line in io.read().splitlines())
    return int(fields["syscr"]), int(fields["syscw"]), int(fields["rchar"])


def finish_counting(proc, most, limit=QUICK):
    """Waits for a case's process within its time limit, watching its read and
    write system calls, and returns its status and io_calls(). As soon as it
    makes more than most, a pair (reads, writes), it is ended, and its status
    is None: a program that reads or writes on where it should have stopped
    fails at once, not at the limit."""
    deadline = time.monotonic() + seconds(limit)
    try:
        while True:
            # Not yet reaped, so that its counts can still be read.
            exited = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG)
            calls = io_calls(proc.pid)
            if exited:
                return proc.wait(), calls
            if calls[0] > most[0] or calls[1] > most[1]:
                return None, calls
            if time.monotonic() > deadline:
                overdue(f"{seconds(limit):g} s: {shlex.join(map(str, proc.args))}")
                return None, calls
            time.sleep(0.002)
    finally:
        end(proc.pid)
        proc.wait()


@contextlib.contextmanager
def holding(data, at=0):
    """A temporary file that holds data from position at on, every byte of it
    in the file itself, not in a buffer of Python's, and positioned at at.
    It has a name, which descriptor_name() gives."""
    with tempfile.NamedTemporaryFile() as file:
        file.seek(at)
        file.write(data)
        file.flush()
        file.seek(at)
        yield file


@contextlib.contextmanager
def piped(data):
    """Bytes as the reading end of a pipe that holds them, whose writing end
    is closed: a descriptor, which descriptor_name() names. They must fit the
    pipe's buffer (64 KiB on Linux). A file or descriptor is given as it is."""
    if not isinstance(data, bytes):
        yield data
        return
    reader, writer = os.pipe()
    try:
        os.write(writer, data)
    finally:
        os.close(writer)
    try:
        yield reader
    finally:
        os.close(reader)


def descriptor_name(stream):
    """What the descriptor stream (or a file's) is open on, as Linux names it
    to any process that holds it: a file's path, or pipe:[inode]."""
    return os.readlink(f"/proc/self/fd/{stream if isinstance(stream, int) else stream.fileno()}")


def place(stdin, at):
    """Positions a file that a case hands to the program as its input at at,
    so that each run of the same file reads it from there."""
    if hasattr(stdin, "fileno"):
        os.lseek(stdin.fileno(), at, os.SEEK_SET)


# Verdicts.

def expect(name, actual, wanted):
    global passed
    if _overdue:
        failures.append(name)
        print(f"FAIL {name}: ran past its limit: {_overdue[0]}")
        raise TimedOut()
    if actual == wanted:
        passed += 1
    else:
        failures.append(name)
        print(f"FAIL {name}\n  wanted: {short(wanted)}\n  got:    {short(actual)}")


def skip(name, reason):
    """Reports a case that has no meaning for this build as not run."""
    global skipped
    skipped += 1
    print(f"SKIP {name}: {reason}")


def short(value):
    if isinstance(value, tuple):
        return f"({', '.join(short(part) for part in value)})"
    text = repr(value)
    return text if len(text) < 300 else f"{text[:300]}... ({len(value)} long)"


def not_meaningful(why):
    """Ends a group that has no meaning for this build: skipped."""
    print(f"SKIP: {why}")
    sys.exit(SKIP_STATUS)


def unavailable(why):
    """Ends a group whose tool or facility is missing or cannot work here:
    skipped, unless the build requires its test tools, where that is a failure."""
    if facts.require_tools:
        print(f"FAIL: {why}, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(SKIP_STATUS)


def tool(name):
    """The path of a test tool, or the end of the group when it is missing."""
    path = facts.tools[name] or shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        unavailable(f"{name} is not installed (Debian's package {package_of(name)})")
    return path


# Prerequisites: what a case needs of the system it runs on and of the build.
# Each small one is a check that returns why it is lacking here, or None
# where it is met, and whether its lack is the build's (no meaning there:
# always skipped) or this machine's (skipped, or failed where tools are
# required); the others are made of small ones, met where all of theirs are.
BUILD, MACHINE = "build", "machine"


def _build(lacks, why):
    return lambda: (BUILD, why()) if lacks() else None


def _pseudo_terminal():
    try:
        import pty
        controller, terminal = pty.openpty()
    except (ImportError, OSError) as error:
        return MACHINE, f"no pseudo-terminal can be opened here ({error})"
    os.close(controller)
    os.close(terminal)
    return None


def _full_device():
    try:
        with open("/dev/full", "wb"):
            return None
    except OSError as error:
        return MACHINE, f"/dev/full cannot be opened here ({error.strerror})"


def _ptrace_allowed():
    proc = spawn([tool("strace"), "-qq", "-o", os.devnull, "true"],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if finish(proc)[2] != 0:
        return MACHINE, "strace cannot trace here: ptrace is not allowed"
    return None


def _task_io():
    try:
        io_calls(os.getpid())
    except (OSError, KeyError, ValueError):
        return MACHINE, "/proc/<pid>/io cannot be read here (Linux with task I/O accounting has it)"
    return None


PREREQUISITES = {
    "posix": _build(lambda: facts.windows, lambda: "the program is built for Windows"),
    "native": _build(lambda: facts.runner, lambda: f"the program runs under {shlex.join(facts.runner)}, whose"
                     " own system calls and libraries would be taken for the program's"),
    "dynamic": _build(lambda: facts.static, lambda: "the program is static: it has no dynamic linker"),
    "unsanitized": _build(lambda: facts.sanitized, lambda: "the program is sanitized, and its runtime"
                          " must come first and alone"),
    "compiler": _build(lambda: not facts.cxx, lambda: "the build's compiler is not known (DIAMOND_TEST_CXX)"),
    "memcheck-on": _build(lambda: not facts.memcheck, lambda: "memcheck is turned off (DIAMOND_TEST_MEMCHECK)"),
    "input-kinds": _build(lambda: facts.portable, lambda: "the portable build cannot ask what its input is:"
                          " it reads every input a byte a call, a terminal as any other"),
    "pseudo-terminal": _pseudo_terminal,
    "full-device": _full_device,
    "ptrace-allowed": _ptrace_allowed,
    "task-io": _task_io,
    # What the cases and groups name.
    "terminal": ("posix", "pseudo-terminal"),
    "ptrace": ("posix", "ptrace-allowed"),
    "closed-descriptors": ("posix",),
    "directory-input": ("posix",),
    "sockets": ("posix",),
    "call-counts": ("posix", "native", "task-io"),
    "preload": ("posix", "native", "dynamic", "unsanitized", "compiler"),
    "memcheck": ("memcheck-on", "native", "unsanitized", "dynamic"),
}
_lacking = {}


def lacking(prerequisite):
    """Why a prerequisite is not met here, as (whose, reason), or None; asked
    of the system once. One made of others lacks what the first of them
    that is lacking lacks."""
    if prerequisite not in _lacking:
        check = PREREQUISITES[prerequisite]
        if callable(check):
            _lacking[prerequisite] = check()
        else:
            parts = (lacking(part) if isinstance(part, str) else part() for part in check)
            _lacking[prerequisite] = next((lack for lack in parts if lack), None)
    return _lacking[prerequisite]


def needs(name, *prerequisites):
    """Whether the case name can run: where a prerequisite is lacking it is
    reported skipped with the reason, or failed, where the build requires its
    test tools and the lack is the machine's."""
    for prerequisite in prerequisites:
        lack = lacking(prerequisite)
        if lack:
            whose, reason = lack
            if whose == MACHINE and facts.require_tools:
                failures.append(name)
                print(f"FAIL {name}: {reason}, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
            else:
                skip(name, reason)
            return False
    return True


def group_needs(*prerequisites):
    """Ends the whole group, as not_meaningful or unavailable does, where a
    prerequisite that all its cases share is lacking."""
    for prerequisite in prerequisites:
        lack = lacking(prerequisite)
        if lack:
            whose, reason = lack
            (not_meaningful if whose == BUILD else unavailable)(reason)


def _ended(signum, _frame):
    """Ends the runner, as a signal asks, and every case's processes with it."""
    end_all()
    sys.exit(128 + signum)


def _adopt_orphans():
    """Makes the runner the parent of any process that a case's process leaves
    behind, so that what ends the runner's whole tree (CTest at its limit)
    reaches it too. Linux only; elsewhere the process groups must do."""
    if sys.platform.startswith("linux"):
        pr_set_child_subreaper = 36
        ctypes.CDLL(None).prctl(pr_set_child_subreaper, 1, 0, 0, 0)


def _arguments(groups, doc):
    """The program and the group that the command line names; a usage and a
    line of error, with status 2, where it names either wrongly. --groups
    names the groups, one a line, for configure."""
    parser = argparse.ArgumentParser(
        description=doc.split("\n\n")[0], epilog="The build's facts are read from diamond-test-facts.txt"
        " beside the program, which configure writes; the environment's DIAMOND_TEST_* win over them.")
    parser.add_argument("--groups", action="store_true", help="name the groups, one a line, and end")
    parser.add_argument("program", nargs="?", help="the built program to test")
    parser.add_argument("group", nargs="?", choices=groups, help="the group of cases to run: %(choices)s")
    args = parser.parse_args()
    if args.groups:
        print("\n".join(groups))
        sys.exit(0)
    if not args.group:
        parser.error("the program and a group are needed")
    if not os.path.isfile(args.program):
        parser.error(f"no program {args.program}")
    return args.program, args.group


def main(groups, doc=""):
    """Runs the group that the command line names and reports on it."""
    program, group = _arguments(groups, doc)
    facts.load(program)
    # CTest reads the runner through a pipe and kills it at its TIMEOUT with
    # SIGKILL, which no handler sees: a line must be out as soon as printed.
    sys.stdout.reconfigure(line_buffering=True)
    for ending in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(ending, _ended)
    _adopt_orphans()
    try:
        groups[group]()
    except TimedOut:
        pass
    finally:
        end_all()
    if _overdue and not failures:
        failures.append(group)
        print(f"FAIL: a case ran past its limit: {_overdue[0]}")
    print(f"{group}: {passed} passed, {len(failures)} failed, {skipped} skipped")
    sys.exit(1 if failures else 0)
