#!/usr/bin/env python3
"""Black-box tests of the built diamond program.

Usage: diamond_test.py PROGRAM GROUP      (--help names the groups; --groups lists them)

Each case gives the program an input (and where it matters arguments, or
somewhere else for standard output to go) and checks the exact bytes written,
standard error and the exit status. Expected drawings are the literal files in
fixtures/, or, for sizes too large to keep, the properties that pin a drawing
down: its row and byte counts, its symmetry, no trailing blanks.

What the program was built for, and so which groups and cases have a meaning,
are the build's facts (harness.Facts), which configure writes beside the
program; what this machine lacks for a case is found when the case asks
(harness.PREREQUISITES). How a case or group that cannot run is reported, and
the time limits, are harness.py's.
"""

import contextlib
import errno
import os
import pty
import re
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time
from pathlib import Path

from harness import (LARGE, QUICK, descriptor_name, expect, facts, finish, finish_counting, group_needs, holding,
                     lacking, main, needs, not_meaningful, piped, place, read_line, seconds, short, skip, spawn,
                     tool)

FIXTURES = Path(__file__).resolve().parent / "fixtures"
INT32_MAX = 2**31 - 1
# Larger than any drawing a case asks for.
OUTPUT_LIMIT = 64 << 20
# Standard output's buffer, which the program empties in one write when full.
OUTPUT_BUFFER = 64 << 10
# How many times slower than its own a run is under each checker that a case
# runs the program under.
SLOWER_UNDER = {"valgrind": 6, "strace": 2}


def as_written(lines):
    """Lines ended by newlines, as the program writes them on the target system."""
    return lines.replace(b"\n", facts.newline)


def fixture(size):
    return as_written((FIXTURES / f"size-{size}.txt").read_bytes())


def run(stdin=b"", args=(), stdout=None, before=None, wrapper=(), at=0, limit=QUICK, capture=None):
    """Runs the program and returns what it wrote to standard output, to
    standard error, and its status. stdin is bytes to pipe in, or a file (read
    from position at) or descriptor to read. Standard output goes to a file
    capped at OUTPUT_LIMIT (capture, where given, an empty temporary file), so
    that a fault that draws a huge diamond fails the case instead of filling
    the machine, unless stdout says where it goes instead. wrapper is the
    command to run the program under, a checker such as valgrind, and limit
    the seconds that the run may take without it."""
    def child():
        resource.setrlimit(resource.RLIMIT_FSIZE, (OUTPUT_LIMIT, OUTPUT_LIMIT))
        if before:
            before()
    piping = isinstance(stdin, bytes)
    place(stdin, at)
    with contextlib.nullcontext(capture) if capture else tempfile.TemporaryFile() as capture:
        proc = spawn([*wrapper, *facts.command, *args], stdin=subprocess.PIPE if piping else stdin,
                     stdout=capture if stdout is None else stdout, stderr=subprocess.PIPE,
                     preexec_fn=child)
        _, err, status = finish(proc, stdin if piping else None, limit=limit * slower_under(wrapper))
        capture.seek(0)
        return capture.read(), err, status


def slower_under(wrapper):
    """How many times slower a run is under the checker wrapper."""
    return SLOWER_UNDER.get(os.path.basename(wrapper[0]), 1) if wrapper else 1


def drawn(size):
    """What a successful run that draws this size leaves: a drawing, no diagnostic, status 0."""
    return (fixture(size) if size > 0 else b"", b"", 0)


def shape_faults(n, out):
    """The ways out differs from a size-n drawing; empty when it is one."""
    rows = out.split(facts.newline)
    if rows.pop() != b"":
        return ["last row has no newline"]
    faults = []
    if len(rows) != 2 * n - 1:
        faults.append(f"{len(rows)} rows")
    if len(out) != 3 * n * n - n + (len(facts.newline) - 1) * (2 * n - 1):
        faults.append(f"{len(out)} bytes")
    if set(out) - set(b" *" + facts.newline):
        faults.append("characters other than blank, asterisk and line ends")
    if rows != rows[::-1]:
        faults.append("lower half does not mirror the upper")
    for r, row in enumerate(rows):
        # One character wider each row down to the middle, the widest 2n - 1.
        if len(row) != n + min(r, 2 * n - 2 - r):
            faults.append(f"row {r + 1} is {len(row)} wide")
        elif not row.endswith(b"*"):
            faults.append(f"row {r + 1} does not end in an asterisk")
        elif row.count(b"*") != (1 if r in (0, 2 * n - 2) else 2):
            faults.append(f"row {r + 1} has {row.count(b'*')} asterisks")
        elif row.ljust(2 * n - 1) != row.ljust(2 * n - 1)[::-1]:
            faults.append(f"row {r + 1} is not centred on column {n}")
        else:
            continue
        break
    return faults


def shell(script, stdin):
    """Runs a shell script in which "$@" runs the program, reading stdin (bytes
    to pipe in, or a file from its start), and returns what it wrote to
    standard output."""
    piped = isinstance(stdin, bytes)
    place(stdin, 0)
    proc = spawn(["sh", "-c", script, "sh", *facts.command], stdin=subprocess.PIPE if piped else stdin,
                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return finish(proc, stdin if piped else None)[0]


def test_drawing():
    for size in (1, 2, 3, 5):
        expect(f"size {size} matches its fixture", run(b"%d\n" % size), drawn(size))
    for size in list(range(1, 41)) + [64, 100, 255, 256, 1000, 2047, 4000]:
        # Tens of megabytes at the largest.
        out, err, status = run(b"%d\n" % size, limit=QUICK if size < 1000 else LARGE)
        expect(f"size {size} has the shape of a diamond", shape_faults(size, out), [])
        expect(f"size {size} ends cleanly", (err, status), (b"", 0))
    for text in (b"0", b"-1", b"-3", b"-2147483648"):
        expect(f"size {text!r} draws nothing", run(text + b"\n"), drawn(0))


def test_reading():
    cases = [
        # input, the size it draws
        (b"3", 3),
        (b"3\n", 3),
        (b"3\r\n", 3),
        (b" \t\n\n  3\n", 3),
        (b"\v\f\r3", 3),
        (b"+3\n", 3),
        (b"0003\n", 3),
        (b"-3\n", 0),
        (b"0\n", 0),
        (b"-0\n", 0),
        (b"3.7\n", 3),
        (b"3abc\n", 3),
        (b"3 4\n", 3),
        (b"3\n5\n", 3),
        (b"0x10\n", 0),
        (b"1e3\n", 1),
        # no number at all reads as 0
        (b"", 0),
        (b" \n\t\n", 0),
        (b"+", 0),
        (b"-\n", 0),
        (b"- 3\n", 0),
        (b"+-3\n", 0),
        (b"abc 3\n", 0),
        (b"x3\n", 0),
        (b"\xe2\x80\x833\n", 0),
    ]
    for text, size in cases:
        expect(f"input {text!r}", run(text), drawn(size))
    with open(os.devnull, "rb") as null:
        expect("an input of /dev/null", run(null), drawn(0))
    for args in (["-h"], ["--help"], ["5"], ["*", "?", "[a-z]"], ["", "-"]):
        expect(f"arguments {args} change nothing", run(b"3\n", args), drawn(3))


def test_limits():
    for text in (b"-2147483649", b"-99999999999999999999999"):
        expect(f"input {text!r} draws nothing", run(text + b"\n"), drawn(0))
    # Sizes beyond the 32-bit range saturate: the top row of the largest size
    # puts its asterisk after 2147483646 blanks.
    top_row = f'"$@" | head -c {INT32_MAX} | tr -d " "'
    texts = (b"2147483648", b"99999999999999999999999")
    # Each reads 2 GiB of output, so they run side by side, within one limit.
    deadline = time.monotonic() + seconds(LARGE)
    procs = []
    for text in texts:
        with holding(text) as file:
            procs.append(spawn(["sh", "-c", top_row, "sh", *facts.command], stdin=file,
                               stdout=subprocess.PIPE))
    for text, proc in zip(texts, procs):
        expect(f"input {text!r} draws the largest size", finish(proc, deadline=deadline)[0], b"*")


def test_io_errors(wrapper=()):
    """The errors of reading and writing; wrapper is a checker to run the
    program under, in the cases that start it directly."""
    full_disk = as_written(b"diamond: write error: No space left on device\n")
    closed = as_written(b"diamond: write error: Bad file descriptor\n")

    # A drawing that went on after its first failed write would run for
    # hours: where its calls can be counted, it is ended at its third write.
    def stopping(text, **where):
        if wrapper or lacking("call-counts"):
            return run(text, wrapper=wrapper, **where)[1:]
        return counted(text, most=(float("inf"), 2), **where)[0][1:]

    def to_full(text):
        with open("/dev/full", "wb") as full:
            return stopping(text, stdout=full)

    def to_closed(text):
        return stopping(text, before=lambda: os.close(1))

    # The final flush, the buffer filling mid-drawing, and a size that would
    # run for hours if the drawing went on after the first failed write; and
    # where there is nothing to write, nothing is lost.
    # input, what a full device gives, and a closed output (None: not run)
    outputs = [
        (b"3\n", (full_disk, 1), (closed, 1)),
        (b"1000\n", (full_disk, 1), (closed, 1)),
        # A write to a closed descriptor is no call that Linux counts, so a
        # drawing that went on could not be ended early: the full device
        # alone checks that this size stops.
        (b"1000000\n", (full_disk, 1), None),
        (b"0\n", (b"", 0), (b"", 0)),
        (b"-5\n", (b"", 0), (b"", 0)),
        (b"", (b"", 0), (b"", 0)),
    ]
    for text, onto_full, onto_closed in outputs:
        name = f"input {text!r} onto a full device"
        if needs(name, "full-device"):
            expect(name, to_full(text), onto_full)
        name = f"input {text!r} onto a closed output"
        if onto_closed and needs(name, "closed-descriptors"):
            expect(name, to_closed(text), onto_closed)

    def reader_leaves(ignore_sigpipe):
        def child():
            if ignore_sigpipe:
                signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        with holding(b"100000\n") as file:
            proc = spawn([*wrapper, *facts.command], stdin=file, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=child)
        deadline = time.monotonic() + seconds(QUICK * slower_under(wrapper))
        try:
            line = read_line(proc.stdout, deadline)
        finally:
            proc.stdout.close()
        return (line, *finish(proc, deadline=deadline)[1:])

    top_row = as_written(b" " * 99999 + b"*\n")
    if facts.windows:
        # No signal ends it there, but the drawing still stops without a word.
        expect("a reader that goes away ends the program quietly",
               reader_leaves(False), (top_row, b"", 1))
        # Wine's pipe to this runner gives the one reason that Wine has; a
        # Windows process that reads the drawing gives Windows' others.
        # how it goes, what it leaves written, the case
        reasons = [("before", b"", "a reader gone before the first write (ERROR_NO_DATA)"),
                   ("during", top_row, "a reader gone while a write waits (ERROR_BROKEN_PIPE)"),
                   ("disconnects", top_row, "a reader that disconnects its pipe (ERROR_PIPE_NOT_CONNECTED)")]
        with tempfile.TemporaryDirectory() as folder:
            reader = os.path.join(folder, "windows_pipe.exe")
            if needs("a Windows reader", "compiler"):
                proc = spawn([facts.cxx, "-O2", "-static", "-o", reader,
                              str(Path(__file__).resolve().parent / "windows_pipe.cpp")],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                built, _, status = finish(proc, limit=LARGE)
                expect("the Windows reader builds", (built, status), (b"", 0))
                # Wine names the Linux root Z:.
                program = "Z:" + os.path.abspath(facts.program).replace("/", "\\") if facts.runner else facts.program
                for how, written, name in reasons:
                    with holding(b"100000\n") as file:
                        proc = spawn([*facts.runner, reader, how, program], stdin=file,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                        expect(f"{name} ends the program quietly", finish(proc), (written, b"", 1))
    else:
        expect("a reader that goes away ends the program by SIGPIPE",
               reader_leaves(False), (top_row, b"", -signal.SIGPIPE))
        expect("a reader that goes away, with SIGPIPE ignored, is a write error",
               reader_leaves(True), (top_row, b"diamond: write error: Broken pipe\n", 1))

    name = "a directory as input is a read error"
    if needs(name, "directory-input"):
        directory = os.open("/", os.O_RDONLY)
        try:
            expect(name, run(directory, wrapper=wrapper), (b"", b"diamond: read error: Is a directory\n", 1))
        finally:
            os.close(directory)
    # Its digits read, the input fails: a socket whose peer went away with
    # data unread, which makes the next read fail with ECONNRESET.
    name = "a read error after the number's digits is a read error"
    if needs(name, "sockets"):
        program_end, other_end = socket.socketpair()
        with program_end, other_end:
            program_end.sendall(b"left unread")
            other_end.sendall(b"12")
            other_end.close()
            expect(name, run(program_end.fileno(), wrapper=wrapper),
                   (b"", b"diamond: read error: Connection reset by peer\n", 1))
    name = "a closed input is a read error"
    if needs(name, "closed-descriptors"):
        expect(name, run(subprocess.DEVNULL, before=lambda: os.close(0), wrapper=wrapper),
               (b"", b"diamond: read error: Bad file descriptor\n", 1))


def test_io_errors_memcheck():
    # memcheck sees invalid memory use inside the C library, where the
    # sanitizers do not look.
    group_needs("memcheck")
    test_io_errors([tool("valgrind"), "-q", "--error-exitcode=99"])


def test_manual():
    proc = spawn([tool("groff"), "-man", "-ww", "-z", facts.manual],
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    expect("the manual page renders without a warning", finish(proc), (b"", b"", 0))


def test_rest_of_input():
    # input, size drawn, what the next reader finds in a file, and in a pipe
    # (None: too long to read through a pipe, a read per byte)
    cases = [
        (b"3abc", 3, b"abc", b"bc"),
        (b"3\n2\n", 3, b"\n2\n", b"2\n"),
        (b"  +3 4\n", 3, b" 4\n", b"4\n"),
        (b"3", 3, b"", b""),
        (b"abc", 0, b"abc", b"bc"),
        (b"-x\n", 0, b"x\n", b"\n"),
        (b" \n", 0, b"", b""),
        # The digit ends a block of the read, and what follows it is in the next.
        (b" " * ((1 << 20) - 1) + b"3abc", 3, b"abc", None),
    ]
    for text, size, file_rest, pipe_rest in cases:
        with holding(text) as file:
            rest = shell('"$@"; cat', file)
        expect(f"a file holding {short(text)}", rest, drawn(size)[0] + file_rest)
        if pipe_rest is not None:
            rest = shell('"$@"; cat', text)
            expect(f"a pipe holding {text!r}", rest, drawn(size)[0] + pipe_rest)

    # A socket, like a pipe, cannot be sought: it gives up what follows the
    # character that ended the number.
    name = "a socket keeps what follows the number for the next reader"
    if needs(name, "sockets"):
        program_end, other_end = socket.socketpair()
        with program_end, other_end:
            other_end.sendall(b"3abc")
            other_end.shutdown(socket.SHUT_WR)
            result = run(program_end.fileno())
            expect(name, (result, program_end.recv(16)), (drawn(3), b"bc"))

    expect("two programs share a pipe", shell('"$@"; "$@"', b"3\n2\n"),
           fixture(3) + fixture(2))
    with holding(b"3\n2\n") as file:
        expect("two programs share a file", shell('"$@"; "$@"', file),
               fixture(3) + fixture(2))
    # The file is given back its rest as soon as the number is read, not at
    # the end, which a drawing whose reader went away never reaches.
    with holding(b"1000abc") as file:
        expect("a file keeps its rest when the drawing's reader goes away early",
               shell('"$@" | head -c 1; cat', file), b" abc")


def counted(stdin, stdout=None, most=(float("inf"), float("inf")), file_limit=OUTPUT_LIMIT, before=None):
    """Runs the program as run() does, stdin a file, a descriptor or bytes,
    and returns its result and (reads, writes, bytes read): the read and
    write system calls it made and the bytes it read, beyond those of a run
    that reads 0 from a file (the loader's, the C library's start-up). Once
    it makes more reads or writes than most, a pair, it is ended, with status
    None. A write past file_limit bytes of a file fails with EFBIG. before,
    where given, runs in the child as run()'s does."""
    def child():
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        if before:
            before()
    base = _base_calls()
    if base is None:
        return (b"", b"", None), (0, 0, 0)
    limit = tuple(m + b for m, b in zip(most, base))
    with piped(stdin) as stdin, tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        place(stdin, 0)
        proc = spawn(facts.command, stdin=stdin, stdout=out if stdout is None else stdout, stderr=err,
                     preexec_fn=child)
        status, calls = finish_counting(proc, limit)
        out.seek(0)
        err.seek(0)
        return (out.read(), err.read(), status), tuple(c - b for c, b in zip(calls, base))


_base = []


def _base_calls():
    """The calls of a run that reads 0 from a file, or None where that run
    did not end within its limit."""
    # The second of two runs: a coverage build's runtime reads, at exit, the
    # counts that an earlier run left, which the first run finds none of.
    if not _base:
        with holding(b"0\n") as file:
            for _ in range(2):
                place(file, 0)
                proc = spawn(facts.command, stdin=file, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                status, calls = finish_counting(proc, (float("inf"), float("inf")))
                if status is None:
                    return None
                _base[:] = calls
    return _base


def byte_kind(out, index):
    """What the byte at index of a drawing is: a blank of the indentation, the
    first asterisk, a blank of the gap, the second asterisk or the newline."""
    row = out[out.rfind(b"\n", 0, index) + 1:index]
    kinds = {b"\n": "the newline", b"*": "the first asterisk" if b"*" not in row else "the second asterisk"}
    return kinds.get(out[index:index + 1], "a gap blank" if b"*" in row else "an indentation blank")


def test_call_counts():
    group_needs("call-counts")
    # The read and write system calls of a run, counted by Linux, whatever
    # tools are installed: how the streams are buffered shows in them, and a
    # program that goes on reading or writing where it should have stopped
    # is ended at the first call too many.
    # input, the size drawn, the most reads, bytes read and writes beyond a
    # run that draws nothing, what the case needs
    with holding(b" " * 100000 + b"3\n") as blanks, open("/dev/zero", "rb") as zeros:
        cases = [
            ("a file is read in blocks", blanks, 3, (100002 // 4096 + 2, 100002, 0), ["input-kinds"]),
            ("a pipe is read no further than the number", b"300\n4", 300, (4, 4, 0), []),
            ("a character device is read no further than the number", zeros, 0, (1, 1, 0), []),
        ]
        # The sanitizers' runtime reads files of /proc whose length changes
        # from run to run, so there only the calls are counted; a coverage
        # build reads, at exit, counts that runs side by side write, as often
        # as they do, so there only the writes are.
        count_reads = not facts.coverage
        count_bytes = count_reads and not facts.sanitized
        for name, stdin, size, (reads, nread, writes), prerequisites in cases:
            reads = reads if count_reads else float("inf")
            nread = nread if count_bytes else float("inf")
            name = f"{name}, and the drawing written a full buffer at a time"
            if not needs(name, *prerequisites):
                continue
            nbytes = 3 * size * size - size if size > 0 else 0
            writes += -(-nbytes // OUTPUT_BUFFER)
            (out, err, status), calls = counted(stdin, most=(reads, writes))
            shape = shape_faults(size, out) if size > 0 else [out] if out else []
            expect(name, (shape, err, status, calls[0] <= reads, calls[2] <= nread, calls[1] <= writes),
                   ([], b"", 0, True, True, True))

    # Into a pipe as into a file: a drawing that the pipe holds whole is one
    # write, not a write a line.
    reader, writer = os.pipe()
    with open(reader, "rb") as pipe:
        try:
            result, calls = counted(b"100\n", stdout=writer, most=(float("inf"), 1))
        finally:
            os.close(writer)
        expect("a drawing into a pipe is written in one write",
               (result[1:], shape_faults(100, pipe.read()), calls[1] <= 1), ((b"", 0), [], True))

    # A write fails when a full buffer is written, which the character after
    # it sets off. Each size and buffer below make that character one of each
    # kind, and the file's size is limited to end within that buffer. What
    # was written stays, and nothing more is written after the failure but
    # what the close flushes.
    too_large = b"diamond: write error: File too large\n"
    # the kind of the character, the size, the buffer whose write fails
    failing = [
        ("an indentation blank", 148, 1),
        ("a gap blank", 149, 1),
        ("the second asterisk", 154, 1),
        ("the newline", 523, 4),
        ("the first asterisk", 542, 12),
    ]
    for kind, size, buffers in failing:
        out = run(b"%d\n" % size)[0]
        at = buffers * OUTPUT_BUFFER
        expect(f"size {size} draws {kind} after buffer {buffers}",
               (shape_faults(size, out), byte_kind(out, at)), ([], kind))
        result, calls = counted(b"%d\n" % size, most=(len(str(size)) + 1, buffers + 2), file_limit=at - 1)
        expect(f"a write that fails at {kind} (size {size}) ends the drawing",
               (result, calls[1] <= buffers + 2), ((out[:at - 1], too_large, 1), True))
    # A drawing that goes on after its first failed write, onto a full
    # device, is ended at its third write by io-errors.


def test_preloaded_faults():
    group_needs("preload")
    # The program's own fflush and fclose of standard output, made to fail by
    # a library preloaded into it: the last word on whether the drawing was
    # kept is theirs. A closed descriptor is no loss when there was nothing
    # to write to it.
    with tempfile.TemporaryDirectory() as folder:
        library = os.path.join(folder, "failing_stdio.so")
        proc = spawn([facts.cxx, "-shared", "-fPIC", "-O2", "-o", library,
                      str(Path(__file__).resolve().parent / "failing_stdio.cpp"), "-ldl"],
                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        built, _, status = finish(proc, limit=LARGE)
        expect("the failing stdio library builds", (built, status), (b"", 0))
        # input, the call that fails and its error, what stays written, standard error, status
        cases = [
            (b"3\n", "fflush", "EIO", fixture(3), b"Input/output error", 1),
            (b"3\n", "fclose", "EIO", fixture(3), b"Input/output error", 1),
            (b"3\n", "fclose", "EBADF", fixture(3), b"Bad file descriptor", 1),
            (b"0\n", "fflush", "ENOSPC", b"", b"No space left on device", 1),
            (b"0\n", "fclose", "EIO", b"", b"Input/output error", 1),
            (b"0\n", "fclose", "EBADF", b"", None, 0),
        ]
        for text, call, error, out, message, status in cases:
            def child(call=call, error=error):
                os.environ.update(LD_PRELOAD=library, DIAMOND_FAIL_CALL=call,
                                  DIAMOND_FAIL_ERRNO=str(getattr(errno, error)))
            err = b"" if message is None else b"diamond: write error: " + message + b"\n"
            expect(f"{call} of standard output fails with {error} after {text!r}",
                   run(text, before=child), (out, err, status))


def typed_at_terminal(lines, carriage_returns=False):
    """Runs the program reading a terminal at which lines were typed ahead, and
    returns the run's result and what the terminal still holds for the next
    reader. With carriage_returns, the terminal passes a typed CR through as
    it is, rather than as a line end."""
    controller, terminal = pty.openpty()
    try:
        if carriage_returns:
            attributes = termios.tcgetattr(terminal)
            attributes[0] &= ~termios.ICRNL
            termios.tcsetattr(terminal, termios.TCSANOW, attributes)
        os.write(controller, lines)
        result = run(terminal)
        os.set_blocking(terminal, False)
        left = b""
        while True:
            try:
                # A terminal gives up one line a read; nothing left, it refuses.
                line = os.read(terminal, 1024)
            except BlockingIOError:
                break
            if not line:
                break
            left += line
        return result, left
    finally:
        os.close(controller)
        os.close(terminal)


def test_terminal():
    group_needs("terminal", "input-kinds")
    # At a terminal the program takes the whole line that holds the number, for
    # it was typed for the program, and leaves lines typed ahead for the shell.
    # lines typed ahead, size drawn, what stays on the terminal
    typed = [
        (b"3 echo LEFTOVER\n5\n", 3, b"5\n"),
        (b"3\n5\n", 3, b"5\n"),
        (b"abc\n5\n", 0, b"5\n"),
        (b"\n \t\n-3x\n5\n", 0, b"5\n"),
        (b"\n+3\n", 3, b""),
        (b"\x04", 0, b""),
    ]
    for lines, size, left in typed:
        expect(f"{lines!r} typed at a terminal", typed_at_terminal(lines), (drawn(size), left))
    # A carriage return that the terminal passes through ends no line.
    expect("b'3\\r5\\n7\\n' typed at a terminal that passes CR through",
           typed_at_terminal(b"3\r5\n7\n", carriage_returns=True), (drawn(3), b"7\n"))


# One system call of a strace log: its name, its first argument where that is
# a descriptor, and its result.
TRACED_CALL = re.compile(rb"^(\w+)\((\d+(?=[,)]))?.*\) += (-?\w+)", re.MULTILINE)
# What strace calls the system calls that a run's own calls can be, on any
# architecture and under qemu: the kinds of fstat and lseek by one name each.
CALL_NAMES = {"newfstatat": "fstat", "fstat64": "fstat", "statx": "fstat", "_llseek": "lseek"}
ALLOCATING = {"brk", "mmap", "mmap2", "munmap", "mremap", "getrandom"}


def traced(stdin, inject=None, at=0):
    """Runs the program under strace, with one system call failed where
    inject, (name, descriptor, n, error), says: the nth call of that name on
    what that descriptor, 0 or 1, is open on fails with that error. strace
    counts only the calls on that pipe or file, so that those of an emulator
    or of the dynamic loader, as many as they happen to make, never shift
    which call fails. stdin is bytes to pipe in or a file to read from
    position at. Returns the run's result and its calls on descriptors and
    memory, in order: (name, descriptor or None, result)."""
    with tempfile.NamedTemporaryFile() as log, tempfile.NamedTemporaryFile() as out, piped(stdin) as stdin:
        strace = [tool("strace"), "-qq", "-o", log.name, "-e", "trace=%desc,%memory,getrandom"]
        if inject:
            name, descriptor, n, error = inject
            strace += ["-P", descriptor_name((stdin, out)[descriptor]),
                       "-e", f"inject={name}:error={error}:when={n}"]
        result = run(stdin, at=at, wrapper=strace, capture=out)
        calls = [(CALL_NAMES.get(name.decode(), name.decode()), int(fd) if fd else None,
                  int(value, 0) if value[:1] != b"?" else None)
                 for name, fd, value in TRACED_CALL.findall(log.read())]
    return result, calls


def on(calls, name, descriptor):
    """The results of the calls of this name on this descriptor."""
    return [value for n, fd, value in calls if n == name and fd == descriptor]


def own_calls(calls):
    """The names of a run's calls on standard input and output, and of those
    that allocate memory, from its first call on standard input on."""
    first = next((k for k, (_, fd, _) in enumerate(calls) if fd == 0), len(calls))
    # qemu allocates for itself as it translates, which cannot be told from the program.
    allocating = set() if "qemu" in os.path.basename(facts.command[0]) else ALLOCATING
    return [name for name, fd, _ in calls[first:] if fd in (0, 1) or name in allocating]


def test_injected_faults():
    group_needs("ptrace")
    # LeakSanitizer stops the program with ptrace, which strace already holds.
    os.environ["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

    # Every write of standard output failing in turn: what the writes before it
    # took stays, and nothing is written after it. A full buffer is emptied
    # in one write, and the rest in one more at the end.
    (whole, err, status), calls = traced(b"300\n")
    written = on(calls, "write", 1)
    expect("size 300 under strace, at most one write a full buffer",
           (shape_faults(300, whole), err, status, len(written) <= len(whole) // OUTPUT_BUFFER + 1),
           ([], b"", 0, True))
    kept = 0
    for n, count in enumerate(written, 1):
        for error, text in (("EIO", b"Input/output error"), ("ENOSPC", b"No space left on device")):
            expect(f"write {n} of standard output fails with {error}",
                   traced(b"300\n", ("write", 1, n, error))[0],
                   (whole[:kept], b"diamond: write error: " + text + b"\n", 1))
        kept += count

    # The close has the last word on whether the drawing was kept. A closed
    # descriptor is no loss when there was nothing to write to it.
    # input, the close's error, what stays written, standard error, status
    closes = [
        (b"3\n", "EIO", fixture(3), b"diamond: write error: Input/output error\n", 1),
        (b"3\n", "EBADF", fixture(3), b"diamond: write error: Bad file descriptor\n", 1),
        (b"0\n", "EIO", b"", b"diamond: write error: Input/output error\n", 1),
        (b"0\n", "EBADF", b"", b"", 0),
    ]
    for text, error, out, err, status in closes:
        name = f"the close of standard output fails with {error} after {text!r}"
        (_, _, status_clean), calls = traced(text)
        expect(f"{name}: one close to fail", (status_clean, len(on(calls, "close", 1))), (0, 1))
        expect(name, traced(text, ("close", 1, 1, error))[0], (out, err, status))

    # The first and the last read of standard input failing: from a pipe, a
    # byte a read; from a file, in blocks, the digit in the last of them.
    read_error = (b"", b"diamond: read error: Input/output error\n", 1)
    with holding(b" " * 10000 + b"3\n") as file:
        for source, stdin in (("pipe", b"300\n"), ("file", file)):
            (_, _, status_clean), calls = traced(stdin)
            reads = len(on(calls, "read", 0))
            expect(f"a {source} takes more than one read", (status_clean, reads > 1), (0, True))
            for n in (1, reads):
                expect(f"read {n} of a {source} fails with EIO", traced(stdin, ("read", 0, n, "EIO"))[0],
                       read_error)

    # What a typical run asks of the system once its input is in question: one
    # fstat tells a file from a pipe, a file is read in blocks and given back
    # what follows the number by one seek, a pipe is never sought, and nothing
    # is allocated.
    with holding(b"5\n") as file:
        for source, stdin, reads in (("file", file, ["read", "lseek"]), ("pipe", b"5\n", ["read"] * 2)):
            name = f"a size-5 run from a {source} makes only the calls it needs"
            if needs(name, "input-kinds"):
                result, calls = traced(stdin)
                expect(name, (result, own_calls(calls)), (drawn(5), ["fstat", *reads, "write", "close"]))

    # A file positioned past 2 GiB, where a 32-bit off_t cannot tell where it
    # is: still read in blocks, and left right after the number. The file is
    # sparse, so it costs no disk.
    start = (2 << 30) + 4096
    name = "a file past 2 GiB is read in blocks and left after the number"
    with holding(b" " * 10000 + b"3abc", at=start) as file:
        if not needs(name, "input-kinds"):
            return
        result, calls = traced(file, at=start)
        reads = on(calls, "read", 0)
        left = os.lseek(file.fileno(), 0, os.SEEK_CUR) - start, os.read(file.fileno(), 16)
        expect(name, (result, len(reads) < 10, left), (drawn(3), True, (10001, b"abc")))


# How each hardening option that configure applied shows in an ELF program, as
# readelf prints its headers; the compiler's options that leave no mark are
# skipped by name. _FORTIFY_SOURCE stands for any level of it. "every", as
# DIAMOND_TEST_HARDENING or DIAMOND_TEST_HARDENING_MARKS, names them all, for
# a caller that knows the toolchain makes each (CI, the Debian recipe's test).
ELF_MARKS = {
    "PIE": (r"Type: +DYN", "a position-independent executable"),
    "_FORTIFY_SOURCE": (r" __\w+_chk\b", "a fortified C library call"),
    "-z,relro": (r"\bGNU_RELRO\b", "a read-only relocation segment"),
    "-z,now": (r"\(FLAGS(_1)?\) .*\bNOW\b|BIND_NOW", "binding at load time"),
    "-z,noexecstack": (r"\bGNU_STACK\b.* RW ", "a stack that cannot be executed"),
}
# What a static program must not have: a loader to name, libraries to load.
STATIC_FAULTS = {"a program interpreter": r"\bINTERP\b", "a needed library": r"\(NEEDED\)"}
# The DllCharacteristics bits of a PE program's optional header.
PE_MARKS = {"--dynamicbase": 0x0040, "--high-entropy-va": 0x0020, "--nxcompat": 0x0100}


def every_mark(options):
    return list(ELF_MARKS) if options == ["every"] else options


def test_hardening():
    if facts.hardening_none:
        not_meaningful(facts.hardening_none)
    if facts.hardening is None:
        not_meaningful("what the build's hardening must show is not known: no diamond-test-facts.txt"
                       " beside the program, and no DIAMOND_TEST_HARDENING")
    applied = [re.sub(r"^-D(_FORTIFY_SOURCE)=\d$", r"\1", option)
               for option in every_mark(facts.hardening.split())]
    if facts.windows:
        with open(facts.program, "rb") as program:
            header = program.read(4096)
        optional = struct.unpack_from("<I", header, 0x3C)[0] + 24
        characteristics = struct.unpack_from("<H", header, optional + 70)[0]
        for option in applied:
            if option in PE_MARKS:
                expect(f"{option} is set in the PE header",
                       bool(characteristics & PE_MARKS[option]), True)
            else:
                skip(f"{option} in the program", "it leaves no mark that a PE header shows")
        return
    proc = spawn([tool("readelf"), "-W", "--file-header", "--program-headers", "--section-headers",
                  "--dynamic", "--syms", facts.program], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    headers, err, status = finish(proc)
    expect("readelf reads the program", (err, status), (b"", 0))
    headers = headers.decode(errors="replace")
    # glibc's fortified printf family needs __builtin_va_arg_pack, which
    # clang++ lacks, so that a clang++ build has nothing fortified to call.
    if facts.compiler == "Clang" and "_FORTIFY_SOURCE" in applied:
        applied.remove("_FORTIFY_SOURCE")
        skip("_FORTIFY_SOURCE in the program", "clang++ calls no fortified printf")
    for option in applied:
        if option == "static":
            for what, pattern in STATIC_FAULTS.items():
                expect(f"a static program has no {what}", bool(re.search(pattern, headers)), False)
        elif option in ELF_MARKS:
            pattern, what = ELF_MARKS[option]
            expect(f"{option}: the program has {what}", bool(re.search(pattern, headers)), True)
        else:
            skip(f"{option} in the program", "it leaves no mark that readelf shows")
    if facts.comment_removed:
        expect("the compiler's .comment is removed", ".comment" in headers, False)
    # What a dynamically linked program must show on a toolchain that can
    # make it, whatever configure applied: a toolchain that refused an option
    # fails here rather than go without it unseen.
    if facts.hardening_marks:
        expect("the toolchain refused no hardening option", facts.hardening_refused, [])
    if not facts.static:
        for mark in every_mark(facts.hardening_marks):
            if mark == "_FORTIFY_SOURCE" and facts.compiler == "Clang":
                continue
            pattern, what = ELF_MARKS[mark]
            expect(f"the program has {what}, as every build on this toolchain must",
                   bool(re.search(pattern, headers)), True)


GROUPS = {
    "manual": test_manual,
    "drawing": test_drawing,
    "reading": test_reading,
    "limits": test_limits,
    "io-errors": test_io_errors,
    "io-errors-memcheck": test_io_errors_memcheck,
    "rest-of-input": test_rest_of_input,
    "terminal": test_terminal,
    "call-counts": test_call_counts,
    "preloaded-faults": test_preloaded_faults,
    "injected-faults": test_injected_faults,
    "hardening": test_hardening,
}

if __name__ == "__main__":
    main(GROUPS, __doc__)
