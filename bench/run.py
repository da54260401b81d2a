#!/usr/bin/env python3
"""Benchmark of the diamond program.

Usage: python3 bench/run.py [--size N] [--count-size N] [--runs N] [--starts N]
                            [--pairs N] [--pair-size N] [--core N]
       python3 bench/run.py --compilers [--pairs N] [--pair-size N] [--core N]

Builds the optimised program and a baseline of the same drawing (scanf to read
the size, one std::putchar per character) with the same compiler and flags,
three times: g++ on libstdc++ in build-bench/, and, where they are present,
clang++ on libstdc++ in build-bench-clang/ and clang++ on libc++ in
build-bench-libcxx/. Then it runs each program, its baseline and the pipe's
own limit (head -c of as many bytes) and the cell loop (bench/cells.cpp: the
drawing's stores cell by cell, with no library and no output) alternately,
and prints the median wall
time of each, its throughput, the instructions per output byte (callgrind,
when valgrind is present), the peak resident memory, the start-up time at a
small size, and the time to read a size that follows 50 MB of blanks in a
file, with the ratios that the targets are stated in. A static
build in build-bench-static/ is timed at start-up only, against a program
that does nothing, linked as it is.

Every compiler of COMPILERS that is installed builds the program too, and one
table holds each one's instructions per byte and its CPU time against the g++
build's, in runs pinned to one core, made in pairs and in alternating order.
--compilers makes that table alone, and exits 1 when any figure is over its
target or could not be measured; with --pairs 0 it counts instructions only,
which do not depend on the machine: what CI runs.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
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
# Every compiler that the drawing is held to, where it is installed: its
# name, the build of BUILDS it shares or a folder of its own, the compiler,
# and the C++ library's flags. The first is what the others are measured against.
COMPILERS = [
    ("g++", BUILDS[0][1], "g++", []),
    ("g++-11", ROOT / "build-bench-gcc11", "g++-11", []),
    ("clang++ libstdc++", BUILDS[1][1], "clang++", []),
    ("clang++ libc++", BUILDS[2][1], "clang++", ["-DCMAKE_CXX_FLAGS=-stdlib=libc++"]),
    ("clang++-13", ROOT / "build-bench-clang13", "clang++-13", []),
    ("clang++-19", ROOT / "build-bench-clang19", "clang++-19", []),
]
# The static program, against a program that does nothing, linked as it is.
STATIC = ("g++ static", ROOT / "build-bench-static", ["-DCMAKE_CXX_COMPILER=g++", "-DDIAMOND_STATIC=ON"])
BLANKS = 50_000_000
# Each target, written here once: what is measured, and the most it may be.
# Each run prints each figure beside its target; bench/README.md says why.
TARGETS = {
    "instructions per byte": 8.1,
    "CPU time / g++'s, pinned": 1.05,
    "wall time / baseline's": 0.45,
    "start-up / baseline's": 1.1,
    "50 MB blanks / scanf's": 3,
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


def build(folder, configure, targets=("diamond", "diamond-baseline", "diamond-cells")):
    """Builds these targets, the program and what it is measured against;
    returns their paths, or None when this build cannot be made here."""
    try:
        subprocess.run(["cmake", "--fresh", "-B", str(folder), "-S", str(ROOT), "-DCMAKE_BUILD_TYPE=Release",
                        *configure], check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        subprocess.run(["cmake", "--build", str(folder), "--target", *targets],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except FileNotFoundError:
        return None
    except subprocess.CalledProcessError as error:
        # Said, so that a figure that could not be measured shows why.
        last = error.output.decode(errors="replace").splitlines()[-15:]
        print(f"{folder.name} could not be built:", *last, sep="\n  ", file=sys.stderr)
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


def cpu_seconds(command, stdin, core):
    """CPU seconds, the program's own and the system's for it, of one run of
    command pinned to the one core, reading the file stdin from its start.
    Unlike wall time, it leaves out the time that other work on a shared
    machine takes the core away."""
    stdin.seek(0)
    proc = subprocess.Popen(command, stdin=stdin, stdout=subprocess.DEVNULL,
                            preexec_fn=lambda: os.sched_setaffinity(0, {core}))
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise subprocess.CalledProcessError(proc.returncode, command)
    return usage.ru_utime + usage.ru_stime


def compiler_version(compiler):
    proc = subprocess.run([compiler, "-dumpfullversion", "-dumpversion"], capture_output=True, text=True)
    return proc.stdout.strip()


def build_compilers(made=None):
    """The program built by each compiler of COMPILERS that is installed:
    {name: (version, program)}; prints a line for each that is not. made maps
    the folders of BUILDS already built to their program."""
    made = made or {}
    programs = {}
    for name, folder, compiler, flags in COMPILERS:
        if not shutil.which(compiler):
            print(f"{name}: not installed; its row is left out")
            continue
        built = [made[folder]] if folder in made else build(
            folder, [f"-DCMAKE_CXX_COMPILER={compiler}", *flags], ("diamond",))
        if built is None:
            print(f"{name}: could not be built here; its row is left out")
            continue
        programs[name] = (compiler_version(compiler), built[0])
    return programs


def quartiles(values):
    """The median of values and their interquartile range."""
    low, middle, high = statistics.quantiles(values, n=4, method="inclusive")
    return middle, low, high


def compare_compilers(programs, args):
    """Prints each compiler's instructions per byte and its CPU time against
    the first's, and returns whether every figure was measured and within its
    target. The CPU times are of pairs of runs on one core, each pair back to
    back and in alternating order, so that neither build always runs first."""
    reference = next(iter(programs))
    ratios = {}
    if args.pairs:
        with input_file(b"%d\n" % args.pair_size) as stdin:
            ref_program = [str(programs[reference][1])]
            for name, (_, program) in programs.items():
                if name == reference:
                    continue
                ratios[name] = []
                for k in range(args.pairs):
                    order = [ref_program, [str(program)]]
                    if k % 2:
                        order.reverse()
                    first, second = (cpu_seconds(command, stdin, args.core) for command in order)
                    mine, theirs = (first, second) if k % 2 else (second, first)
                    ratios[name].append(mine / theirs)
    ipb_target, cpu_target = TARGETS["instructions per byte"], TARGETS["CPU time / g++'s, pinned"]
    timed = f"; CPU time of {args.pairs} pairs at size {args.pair_size}, pinned to core {args.core}"
    print(f"instructions counted at size {args.count_size}{timed if args.pairs else ''}")
    print()
    print(f"| {'compiler':<28} | {'instr/byte':>10} | {'CPU time / ' + reference + chr(39) + 's':>16} |"
          f" {'IQR':>11} | verdict |")
    print(f"|{'-' * 30}|{'-' * 11}:|{'-' * 17}:|{'-' * 12}:|---------|")
    good = True
    for name, (version, program) in programs.items():
        per_byte = instructions_per_byte(program, args.count_size)
        verdicts = []
        if per_byte is None:
            verdicts.append("instructions not counted (valgrind missing)")
        elif per_byte > ipb_target:
            verdicts.append(f"instructions OVER {ipb_target}")
        median = low = high = None
        if name in ratios:
            median, low, high = quartiles(ratios[name])
            if median > cpu_target:
                verdicts.append(f"CPU time OVER {cpu_target}")
        good = good and not verdicts
        spread = "" if low is None else f"{low:.2f}-{high:.2f}"
        print(f"| {name + ' ' + version:<28} | {cell(per_byte, '.2f'):>10} | {cell(median, '.2f'):>16} |"
              f" {spread:>11} | {'; '.join(verdicts) or 'within'} |")
    print()
    print(f"targets: at most {ipb_target} instructions a byte"
          + (f"; CPU time at most {cpu_target} times {reference}'s" if args.pairs else ""))
    return good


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
    parser.add_argument("--pairs", type=int, default=41,
                        help="pairs of pinned runs of each compiler's build and g++'s (default 41)")
    parser.add_argument("--pair-size", type=int, default=10000, help="size of the pinned runs (default 10000)")
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)),
                        help="the core that the pinned runs share (default the last this process may use)")
    parser.add_argument("--compilers", action="store_true",
                        help="only the compilers' table; exit 1 if any figure is over its target or unmeasured")
    args = parser.parse_args()
    if args.compilers:
        sys.exit(0 if compare_compilers(build_compilers(), args) else 1)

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
    for toolchain, (prog, base, cells) in built.items():
        cases += [(drawing("program", toolchain), [str(prog)], big, nbytes),
                  (drawing("baseline", toolchain), [str(base)], big, nbytes),
                  (f"cell loop, {toolchain}", [str(cells), str(size)], big, nbytes)]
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
            (f"wall time / baseline's, {toolchain}",
             ratio(median[drawing("program", toolchain)], median[drawing("baseline", toolchain)]),
             "wall time / baseline's"),
            (f"wall time / cell loop's, {toolchain}",
             ratio(median[drawing("program", toolchain)], median[f"cell loop, {toolchain}"]), None),
            (f"baseline's / cell loop's, {toolchain}",
             ratio(median[drawing("baseline", toolchain)], median[f"cell loop, {toolchain}"]), None),
            (f"start-up / baseline's, {toolchain}",
             ratio(starts[starting("program", toolchain)], starts[starting("baseline", toolchain)]),
             "start-up / baseline's"),
            (f"50 MB blanks / scanf's, {toolchain}",
             ratio(median[reading("program", toolchain)], median[reading("baseline", toolchain)]),
             "50 MB blanks / scanf's"),
        ]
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

    # Wall time on a shared machine swings too far to hold compilers to 5%.
    print()
    made = {folder: built[toolchain][0] for toolchain, folder, _ in BUILDS if toolchain in built}
    compare_compilers(build_compilers(made), args)


if __name__ == "__main__":
    main()
