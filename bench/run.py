#!/usr/bin/env python3
"""Benchmark of the diamond program.

Usage: python3 bench/run.py [--size N] [--count-size N] [--runs N]

Builds the optimised program and a one-std::putchar-per-character baseline of
the same drawing with the same compiler and flags (in build-bench/), then runs
the program, the baseline and the pipe's own limit (head -c of as many bytes)
alternately, and prints the median wall time of each, its throughput, the
instructions per output byte (callgrind, when valgrind is present) and the peak
resident memory, with the ratios that the targets are stated in.
"""

import argparse
import re
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"
PROGRAM = BUILD / "diamond"
BASELINE = BUILD / "bench" / "diamond-baseline"
GNU_TIME = "/usr/bin/time"


def output_bytes(size):
    return 3 * size * size - size if size > 0 else 0


def build():
    subprocess.run(["cmake", "-B", str(BUILD), "-S", str(ROOT), "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "diamond", "diamond-baseline"],
                   check=True, stdout=subprocess.DEVNULL)


def size_file(size):
    file = tempfile.TemporaryFile()
    file.write(b"%d\n" % size)
    return file


def seconds(command, size):
    """Wall seconds of one run of command (an argument list, or a shell
    pipeline as a string) with the size on standard input."""
    with size_file(size) as stdin:
        stdin.seek(0)
        start = time.perf_counter()
        subprocess.run(command, shell=isinstance(command, str), stdin=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


def peak_kib(program, size):
    """Peak resident KiB of one run, as GNU time reports it. A small launcher
    is needed: the figure includes what the process held before its exec."""
    if not Path(GNU_TIME).exists():
        return None
    with size_file(size) as stdin, tempfile.NamedTemporaryFile("r") as report:
        stdin.seek(0)
        subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name, str(program)], stdin=stdin,
                       stdout=subprocess.DEVNULL, check=True)
        return int(report.read().split()[-1])


def instructions(program, size):
    """Instructions that one run executes, counted by callgrind."""
    if not shutil.which("valgrind"):
        return None
    with size_file(size) as stdin, tempfile.NamedTemporaryFile() as out:
        stdin.seek(0)
        proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out.name}",
                               str(program)], stdin=stdin, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, check=True, text=True)
    return int(re.search(r"Collected : (\d+)", proc.stderr).group(1))


def cell(value, form):
    """A table cell: the value in its form, or blank where it was not measured."""
    return "" if value is None else format(value, form)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--size", type=int, default=20000, help="size timed (default 20000)")
    parser.add_argument("--count-size", type=int, default=2000,
                        help="size whose instructions are counted (default 2000)")
    parser.add_argument("--runs", type=int, default=3, help="runs of each timing (default 3)")
    args = parser.parse_args()

    build()
    size, nbytes = args.size, output_bytes(args.size)
    cases = {
        "program > /dev/null": [str(PROGRAM)],
        "baseline > /dev/null": [str(BASELINE)],
        "program | cat": f"'{PROGRAM}' | cat > /dev/null",
        "pipe limit: head -c | cat": f"head -c {nbytes} /dev/zero | cat > /dev/null",
    }
    times = {name: [] for name in cases}
    for _ in range(args.runs):
        for name, command in cases.items():
            times[name].append(seconds(command, size))
    median = {name: statistics.median(runs) for name, runs in times.items()}
    peaks = {"program > /dev/null": peak_kib(PROGRAM, size),
             "baseline > /dev/null": peak_kib(BASELINE, size)}
    small_peak = peak_kib(PROGRAM, 1)

    counted = output_bytes(args.count_size)
    per_byte = {}
    for name, program in (("program > /dev/null", PROGRAM), ("baseline > /dev/null", BASELINE)):
        total = instructions(program, args.count_size)
        per_byte[name] = None if total is None else total / counted

    print(f"size {size}: {nbytes} bytes; median of {args.runs} runs each, run alternately;"
          f" instructions counted at size {args.count_size}")
    print()
    print(f"| {'case':<26} | {'seconds':>8} | {'MB/s':>7} | {'instr/byte':>10} | {'peak KiB':>8} |")
    print(f"|{'-' * 28}|{'-' * 9}:|{'-' * 8}:|{'-' * 11}:|{'-' * 9}:|")
    for name in cases:
        print(f"| {name:<26} | {median[name]:8.3f} | {nbytes / median[name] / 1e6:7.0f} |"
              f" {cell(per_byte.get(name), '.2f'):>10} | {cell(peaks.get(name), 'd'):>8} |")
    print(f"| {'program, size 1':<26} | {'':>8} | {'':>7} | {'':>10} | {cell(small_peak, 'd'):>8} |")
    print()

    targets = [
        ("instructions per byte", per_byte["program > /dev/null"], 10),
        ("wall time / baseline's", median["program > /dev/null"] / median["baseline > /dev/null"], 0.6),
        ("through a pipe / pipe limit", median["program | cat"] / median["pipe limit: head -c | cat"], 3),
        ("peak KiB over size 1's",
         None if small_peak is None else peaks["program > /dev/null"] - small_peak, 512),
    ]
    for name, value, limit in targets:
        if value is None:
            print(f"{name:<28} not measured (valgrind or GNU time missing)")
        else:
            verdict = "within" if value <= limit else "OVER"
            print(f"{name:<28} {value:8.2f}   {verdict} the target of {limit}")


if __name__ == "__main__":
    main()
