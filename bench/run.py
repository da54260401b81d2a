#!/usr/bin/env python3
"""Benchmark of the diamond program.

Usage: python3 bench/run.py [--size N] [--count-size N] [--runs N] [--starts N]

Builds the optimised program and a baseline of the same drawing (scanf to read
the size, one std::putchar per character) with the same compiler and flags,
three times: g++ on libstdc++ in build-bench/, and, where they are present,
clang++ on libstdc++ in build-bench-clang/ and clang++ on libc++ in
build-bench-libcxx/. Then it runs each program, its baseline and the pipe's
own limit (head -c of as many bytes) and the design's floor (bench/floor.cpp:
the same stores of each character and the buffer's pointer, with no library
and no output) alternately, and prints the median wall
time of each, its throughput, the instructions per output byte (callgrind,
when valgrind is present), the peak resident memory, the start-up time at a
small size, and the time to read a size that follows 50 MB of blanks in a
file, with the ratios that the targets are stated in. A clang++ build's time
against the g++ build's is the median of the ratios of runs made side by
side, which a noisy machine sways less than a ratio of medians. A static
build in build-bench-static/ is timed at start-up only, against a program
that does nothing, linked as it is.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
GNU_TIME = "/usr/bin/time"
# name, build folder, configure arguments; the first is what the others are
# measured against.
BUILDS = [
    ("g++ libstdc++", ROOT / "build-bench", ["-DCMAKE_CXX_COMPILER=g++"]),
    ("clang++ libstdc++", ROOT / "build-bench-clang", ["-DCMAKE_CXX_COMPILER=clang++"]),
    ("clang++ libc++", ROOT / "build-bench-libcxx",
     ["-DCMAKE_CXX_COMPILER=clang++", "-DCMAKE_CXX_FLAGS=-stdlib=libc++"]),
]
# The static program, against a program that does nothing, linked as it is.
STATIC = ("g++ static", ROOT / "build-bench-static", ["-DCMAKE_CXX_COMPILER=g++", "-DDIAMOND_STATIC=ON"])
BLANKS = 50_000_000
# Each target, written here once: what is measured, and the most it may be.
# Each run prints each figure beside its target; bench/README.md says why.
TARGETS = {
    "instructions per byte": 10,
    "wall time / baseline's": 0.45,
    "start-up / baseline's": 1.1,
    "50 MB blanks / scanf's": 3,
    "clang++ time / g++'s": 1.15,
    "static start-up / an empty program's": 1.1,
    "through a pipe / pipe limit": 3,
    "peak KiB over size 1's": 512,
}


def drawing(who, toolchain):
    """The row of a program or baseline drawing the large size to /dev/null."""
    return f"{who} > /dev/null, {toolchain}"


def reading(who, toolchain):
    """The row of a program or baseline reading the size after 50 MB of blanks."""
    return f"50 MB blanks, {who}, {toolchain}"


def starting(who, toolchain):
    """The row of a program or baseline drawing size 5, timed for its start-up."""
    return f"start-up, {who}, {toolchain}"


def output_bytes(size):
    return 3 * size * size - size if size > 0 else 0


def build(folder, configure, targets=("diamond", "diamond-baseline", "diamond-floor")):
    """Builds these targets, the program and what it is measured against;
    returns their paths, or None when this build cannot be made here."""
    try:
        subprocess.run(["cmake", "--fresh", "-B", str(folder), "-S", str(ROOT), "-DCMAKE_BUILD_TYPE=Release",
                        *configure], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(folder), "--target", *targets],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except (subprocess.CalledProcessError, FileNotFoundError):
        return None
    return [folder / target if target == "diamond" else folder / "bench" / target for target in targets]


def input_file(data):
    file = tempfile.TemporaryFile()
    file.write(data)
    return file


def seconds(command, stdin):
    """Wall seconds of one run of command (an argument list, or a shell
    pipeline as a string) reading the file stdin from its start."""
    stdin.seek(0)
    start = time.perf_counter()
    subprocess.run(command, shell=isinstance(command, str), stdin=stdin,
                   stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def start_seconds(program, stdin, null):
    """Wall seconds of one run started directly, without Python's subprocess
    machinery, so that the program's own start-up is most of the figure."""
    os.lseek(stdin.fileno(), 0, os.SEEK_SET)
    actions = [(os.POSIX_SPAWN_DUP2, stdin.fileno(), 0), (os.POSIX_SPAWN_DUP2, null, 1)]
    start = time.perf_counter()
    pid = os.posix_spawn(str(program), [str(program)], os.environ, file_actions=actions)
    os.waitpid(pid, 0)
    return time.perf_counter() - start


def peak_kib(program, size):
    """Peak resident KiB of one run, as GNU time reports it. A small launcher
    is needed: the figure includes what the process held before its exec."""
    if not Path(GNU_TIME).exists():
        return None
    with input_file(b"%d\n" % size) as stdin, tempfile.NamedTemporaryFile("r") as report:
        stdin.seek(0)
        subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, str(program)], stdin=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def instructions_per_byte(program, size):
    """Instructions that one run executes per byte written, counted by callgrind."""
    if not shutil.which("valgrind"):
        return None
    with input_file(b"%d\n" % size) as stdin, tempfile.NamedTemporaryFile() as out:
        stdin.seek(0)
        proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                               str(program)], stdin=stdin, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=True, text=True)
    return int(re.search(r"Collected : (\d+)", proc.stderr).group(1)) / output_bytes(size)


def cell(value, form):
    """A table cell: the value in its form, or blank where it was not measured."""
    return "" if value is None else format(value, form)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=20000, help="size timed (default 20000)")
    parser.add_argument("--count-size", type=int, default=2000,
                        help="size whose instructions are counted (default 2000)")
    parser.add_argument("--runs", type=int, default=7, help="runs of each timing (default 7)")
    parser.add_argument("--starts", type=int, default=1000,
                        help="runs of each start-up timing at size 5 (default 1000)")
    args = parser.parse_args()

    built = {}
    for toolchain, folder, configure in BUILDS:
        programs = build(folder, configure)
        if programs is None:
            print(f"{toolchain}: could not be built here; its rows are left out")
        else:
            built[toolchain] = programs
    static_name, static_folder, static_configure = STATIC
    static = build(static_folder, static_configure, ("diamond", "diamond-empty"))
    if static is None:
        print(f"{static_name}: could not be built here; its rows are left out")
    size, nbytes = args.size, output_bytes(args.size)
    reference = BUILDS[0][0]
    program = built[reference][0]

    # name, command, input, output bytes; all run alternately, args.runs times.
    big = input_file(b"%d\n" % size)
    blanks = input_file(b" " * BLANKS + b"3\n")
    cases = []
    for toolchain, (prog, base, floor) in built.items():
        cases += [(drawing("program", toolchain), [str(prog)], big, nbytes),
                  (drawing("baseline", toolchain), [str(base)], big, nbytes),
                  (f"floor, {toolchain}", [str(floor), str(size)], big, nbytes)]
    cases += [
        ("program | cat", f"'{program}' | cat > /dev/null", big, nbytes),
        ("pipe limit: head -c | cat", f"head -c {nbytes} /dev/zero | cat > /dev/null", big, nbytes),
    ]
    for toolchain, (prog, base, _) in built.items():
        cases += [(reading("program", toolchain), [str(prog)], blanks, None),
                  (reading("baseline", toolchain), [str(base)], blanks, None)]
    times = {name: [] for name, *_ in cases}
    for _ in range(args.runs):
        for name, command, stdin, _ in cases:
            times[name].append(seconds(command, stdin))
    median = {name: statistics.median(runs) for name, runs in times.items()}

    # Start-up at size 5: each program and what it is measured against
    # alternately, a pair at a time, so that no other program runs between them.
    starts = {}
    pairs = dict(built)
    if static is not None:
        pairs[static_name] = static
    with input_file(b"5\n") as small, open(os.devnull, "wb") as null:
        for toolchain, (prog, base, *_) in pairs.items():
            prog_runs, base_runs = [], []
            for _ in range(args.starts):
                prog_runs.append(start_seconds(prog, small, null.fileno()))
                base_runs.append(start_seconds(base, small, null.fileno()))
            against = "empty program" if toolchain == static_name else "baseline"
            starts[starting("program", toolchain)] = statistics.median(prog_runs)
            starts[starting(against, toolchain)] = statistics.median(base_runs)

    per_byte, peaks = {}, {}
    for toolchain, (prog, base, _) in built.items():
        for who, binary in (("program", prog), ("baseline", base)):
            per_byte[drawing(who, toolchain)] = instructions_per_byte(binary, args.count_size)
            peaks[drawing(who, toolchain)] = peak_kib(binary, size)
    small_peak = peak_kib(program, 1)

    print(f"size {size}: {nbytes} bytes; median of {args.runs} runs each, run alternately;"
          f" instructions counted at size {args.count_size}; start-up: median of {args.starts}")
    print()
    print(f"| {'case':<41} | {'ms':>8} | {'MB/s':>7} | {'instr/byte':>10} | {'peak KiB':>8} |")
    print(f"|{'-' * 43}|{'-' * 9}:|{'-' * 8}:|{'-' * 11}:|{'-' * 9}:|")
    for name, _, _, count in cases:
        rate = None if count is None else count / median[name] / 1e6
        print(f"| {name:<41} | {median[name] * 1e3:8.0f} | {cell(rate, '.0f'):>7} |"
              f" {cell(per_byte.get(name), '.2f'):>10} | {cell(peaks.get(name), 'd'):>8} |")
    for name, value in starts.items():
        print(f"| {name:<41} | {value * 1e3:8.3f} | {'':>7} | {'':>10} | {'':>8} |")
    print(f"| {'program, size 1':<41} | {'':>8} | {'':>7} | {'':>10} | {cell(small_peak, 'd'):>8} |")
    print()

    def ratio(top, bottom):
        return None if top is None or bottom is None else top / bottom

    # name, value, the target's key in TARGETS (None: a figure to compare by, with no target)
    targets = []
    for toolchain in built:
        targets += [
            (f"instructions per byte, {toolchain}", per_byte[drawing("program", toolchain)],
             "instructions per byte"),
            (f"wall time / baseline's, {toolchain}",
             ratio(median[drawing("program", toolchain)], median[drawing("baseline", toolchain)]),
             "wall time / baseline's"),
            (f"wall time / floor's, {toolchain}",
             ratio(median[drawing("program", toolchain)], median[f"floor, {toolchain}"]), None),
            (f"baseline's / floor's, {toolchain}",
             ratio(median[drawing("baseline", toolchain)], median[f"floor, {toolchain}"]), None),
            (f"start-up / baseline's, {toolchain}",
             ratio(starts[starting("program", toolchain)], starts[starting("baseline", toolchain)]),
             "start-up / baseline's"),
            (f"50 MB blanks / scanf's, {toolchain}",
             ratio(median[reading("program", toolchain)], median[reading("baseline", toolchain)]),
             "50 MB blanks / scanf's"),
        ]
    for toolchain in built:
        if toolchain != reference:
            paired = [mine / theirs for mine, theirs in
                      zip(times[drawing("program", toolchain)], times[drawing("program", reference)])]
            targets.append((f"{toolchain} time / {reference}'s", statistics.median(paired),
                            "clang++ time / g++'s"))
    if static is not None:
        targets.append((f"start-up / an empty program's, {static_name}",
                        ratio(starts[starting("program", static_name)],
                              starts[starting("empty program", static_name)]),
                        "static start-up / an empty program's"))
    targets += [
        ("through a pipe / pipe limit",
         ratio(median["program | cat"], median["pipe limit: head -c | cat"]), "through a pipe / pipe limit"),
        ("peak KiB over size 1's",
         None if small_peak is None else peaks[drawing("program", reference)] - small_peak,
         "peak KiB over size 1's"),
    ]
    for name, value, key in targets:
        if value is None:
            print(f"{name:<44} not measured (valgrind or GNU time missing)")
        elif key is None:
            print(f"{name:<44} {value:8.2f}")
        else:
            verdict = "within" if value <= TARGETS[key] else "OVER"
            print(f"{name:<44} {value:8.2f}   {verdict} the target of {TARGETS[key]}")


if __name__ == "__main__":
    main()
