"""The test runner's harness: processes and their groups, time limits, test
tools, prerequisites, and the verdicts of cases and groups. The cases
themselves are in diamond_test.py.

Every case has a time limit, TIMEOUT times DIAMOND_TEST_TIME_FACTOR (for
emulators and slow machines), and the first case to pass it fails the group.
Every process that a case starts is in a process group of its own, ended with
the case however it ends, and with the runner when a signal ends it.

A case that cannot run here names the prerequisite it lacks (see
PREREQUISITES) and is reported skipped, with the reason; a group ends with
status 77, which CTest reports as skipped, when it has no meaning for the
build or its tool is missing. For want of a tool or a facility of this
machine, both fail instead when DIAMOND_TEST_REQUIRE_TOOLS is 1.
"""

import argparse
import contextlib
import ctypes
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WINDOWS = os.environ.get("DIAMOND_TEST_SYSTEM") == "Windows"
REQUIRE_TOOLS = os.environ.get("DIAMOND_TEST_REQUIRE_TOOLS") == "1"
# Guards against a hang, not a speed target: every case ends in well under this.
TIMEOUT = 120 * float(os.environ.get("DIAMOND_TEST_TIME_FACTOR") or 1)
# What CTest takes for a test that did not run.
SKIP_STATUS = 77

failures = []
passed = 0
skipped = 0


class TimedOut(Exception):
    """A case that ran past its time limit, which ends the group."""


# What of a case ran past its limit, until the case's verdict names it.
_overdue = []


def overdue(what):
    """Records that a process of the case under way ran past its limit; the
    case's verdict, next, fails it by name and ends the group."""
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


def finish(proc, stdin=None, deadline=None):
    """Waits for a case's process within its time limit and returns what it
    wrote to its pipes and its status; its whole group is ended then. Past
    the limit, it returns nothing and no status, and the case fails."""
    try:
        left = TIMEOUT if deadline is None else max(deadline - time.monotonic(), 0)
        out, err = proc.communicate(stdin, timeout=left)
        return out, err, proc.returncode
    except subprocess.TimeoutExpired:
        overdue(shlex.join(map(str, proc.args)))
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


def finish_counting(proc, most):
    """Waits for a case's process within its time limit, watching its read and
    write system calls, and returns its status and io_calls(). As soon as it
    makes more than most, a pair (reads, writes), it is ended, and its status
    is None: a program that reads or writes on where it should have stopped
    fails at once, not at the limit."""
    deadline = time.monotonic() + TIMEOUT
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
                overdue(shlex.join(map(str, proc.args)))
                return None, calls
            time.sleep(0.002)
    finally:
        end(proc.pid)
        proc.wait()


@contextlib.contextmanager
def holding(data, at=0):
    """A temporary file that holds data from position at on, every byte of it
    in the file itself, not in a buffer of Python's, and positioned at at."""
    with tempfile.TemporaryFile() as file:
        file.seek(at)
        file.write(data)
        file.flush()
        file.seek(at)
        yield file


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
        print(f"FAIL {name}: ran past its limit of {TIMEOUT:g} s: {_overdue[0]}")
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
    if REQUIRE_TOOLS:
        print(f"FAIL: {why}, and DIAMOND_TEST_REQUIRE_TOOLS requires it")
        sys.exit(1)
    print(f"SKIP: {why}")
    sys.exit(SKIP_STATUS)


# The Debian package that brings each test tool.
TOOL_PACKAGES = {"groff": "groff-base", "valgrind": "valgrind", "strace": "strace", "readelf": "binutils"}


def tool(name):
    """The path of a test tool, or the end of the group when it is missing."""
    path = os.environ.get(f"DIAMOND_TEST_{name.upper()}") or shutil.which(name)
    if not path or not os.access(path, os.X_OK):
        unavailable(f"{name} is not installed (Debian's package {TOOL_PACKAGES[name]})")
    return path


# Prerequisites: what a case needs of the system it runs on. Each is a
# function that returns why it is lacking here, or None where it is met, and
# whether its lack is the build's (no meaning there: always skipped) or this
# machine's (skipped, or failed where tools are required).
BUILD, MACHINE = "build", "machine"


def _terminal():
    if WINDOWS:
        return BUILD, "Windows has no pseudo-terminals"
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


def _ptrace():
    if WINDOWS:
        return BUILD, "strace cannot trace a Windows program"
    proc = spawn([tool("strace"), "-qq", "-o", os.devnull, "true"],
                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if finish(proc)[2] != 0:
        return MACHINE, "strace cannot trace here: ptrace is not allowed"
    return None


def _call_counts():
    if WINDOWS:
        return BUILD, "Windows has no /proc/<pid>/io"
    if os.environ.get("DIAMOND_TEST_RUNNER"):
        return BUILD, "the emulator's own system calls would be counted with the program's"
    try:
        io_calls(os.getpid())
    except (OSError, KeyError, ValueError):
        return MACHINE, "/proc/<pid>/io cannot be read here (Linux with task I/O accounting has it)"
    return None


def _preload():
    if WINDOWS:
        return BUILD, "Windows has no LD_PRELOAD"
    if os.environ.get("DIAMOND_TEST_RUNNER"):
        return BUILD, "a library for the host cannot be preloaded into a program built for another system"
    if os.environ.get("DIAMOND_TEST_STATIC") == "1":
        return BUILD, "a static program has no dynamic linker to preload a library"
    if os.environ.get("DIAMOND_TEST_SANITIZED") == "1":
        return BUILD, "AddressSanitizer's runtime must come first of a sanitized program's libraries"
    if not os.environ.get("DIAMOND_TEST_CXX"):
        return BUILD, "the build's compiler, which builds the library, is not known (DIAMOND_TEST_CXX)"
    return None


def _input_kinds():
    if os.environ.get("DIAMOND_TEST_PORTABLE") == "1":
        return BUILD, ("the portable build cannot ask what its input is: it reads every input a byte"
                       " a call, a terminal as any other")
    return None


def _posix(what):
    return lambda: (BUILD, f"Windows has no {what}") if WINDOWS else None


PREREQUISITES = {
    "terminal": _terminal,
    "full-device": _full_device,
    "ptrace": _ptrace,
    "closed-descriptors": _posix("closed descriptors"),
    "directory-input": _posix("directory as standard input"),
    "sockets": _posix("sockets as standard input"),
    "call-counts": _call_counts,
    "preload": _preload,
    "input-kinds": _input_kinds,
}
_lacking = {}


def lacking(prerequisite):
    """Why a prerequisite is not met here, as (whose, reason), or None; asked
    of the system once."""
    if prerequisite not in _lacking:
        _lacking[prerequisite] = PREREQUISITES[prerequisite]()
    return _lacking[prerequisite]


def needs(name, *prerequisites):
    """Whether the case name can run: where a prerequisite is lacking it is
    reported skipped with the reason, or failed, where the build requires its
    test tools and the lack is the machine's."""
    for prerequisite in prerequisites:
        lack = lacking(prerequisite)
        if lack:
            whose, reason = lack
            if whose == MACHINE and REQUIRE_TOOLS:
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
    """The group that the command line names, after the program; a usage and
    a line of error, with status 2, where it names either wrongly."""
    parser = argparse.ArgumentParser(
        description=doc.split("\n\n")[0], epilog="The build's facts are read from diamond-test-facts.txt"
        " beside the program, which configure writes; the environment's DIAMOND_TEST_* win over them.")
    parser.add_argument("program", help="the built program to test")
    parser.add_argument("group", choices=groups, help="the group of cases to run: %(choices)s")
    args = parser.parse_args()
    if not os.path.isfile(args.program):
        parser.error(f"no program {args.program}")
    return args.group


def main(groups, doc=""):
    """Runs the group that the command line names and reports on it."""
    group = _arguments(groups, doc)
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
        print(f"FAIL: a case ran past its limit of {TIMEOUT:g} s: {_overdue[0]}")
    print(f"{group}: {passed} passed, {len(failures)} failed, {skipped} skipped")
    sys.exit(1 if failures else 0)
