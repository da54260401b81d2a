"""The planted faults of the one table (.ci/diamond_ci/faults.py), each in
turn in a clone of the checkout, and its catcher run on it, under the one
verdict: the row's status, its message said, and the clone's tracked files
left as planted. A fault of the program, its build or the test runner is
built in place and its group or runner part run with strace, valgrind and
groff hidden, as on a plain machine, within 15 s of CPU time; one of the
release layer is committed, for its catcher makes what it checks from a
clone of the commit.

    python3 .ci/faults.py --list             the rows, a line each
    python3 .ci/faults.py SCRATCH [ROW...]   every row, or those named"""

import os
import resource
import subprocess
import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import HIDDEN_TOOLS  # noqa: E402
from diamond_ci.faults import ROWS, caught, held  # noqa: E402
from diamond_ci.process import Failed, check, output, quiet  # noqa: E402

# How long a catcher may run, in wall time, before it is ended and its row
# missed (timeout's 124): a hang, not a measure.
LIMITS = {"group": 60, "runner": 60, "step": 300, "refusals": 300}
# What a group or a runner part may spend, in CPU time, to catch its fault:
# "within seconds", held in a way that a busy machine cannot break.
CPU_SECONDS = 15
# This step's name in .ci/run.
STEP = "faults"


def steps():
    """Each step of .ci/run, and what it changes on the machine."""
    listed = {}
    for line in output("bash", ".ci/run", "--list").splitlines():
        step, proof = line.split(": ", 1)
        listed[step] = proof.rsplit(" (changes: ", 1)[1][:-1] if proof.endswith(")") and " (changes: " in proof else ""
    return listed


def premises():
    """What the rows rely on: the verdict as held, rows named once, and a
    catcher that there is for each, this step's entry naming what they
    change."""
    if os.environ.get("DIAMOND_TEST_HARDENING_MARKS") != "every":
        raise Failed("the hardening rows need every mark required, as .ci/lib.sh requires it: run this as "
                     "bash .ci/run faults")
    wrong = held()
    if wrong:
        raise Failed("the faults' verdict is wrong: " + "; ".join(wrong))
    names = [row.name for row in ROWS]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise Failed(f"rows of the faults' table share a name: {' '.join(twice)}")
    groups = output(sys.executable, "tests/diamond_test.py", "--groups").split()
    listed = steps()
    for row in ROWS:
        kind, _, what = row.catcher.partition(":")
        known = {"group": what in groups, "step": what in listed, "runner": bool(what), "refusals": not what}
        if not known.get(kind):
            raise Failed(f"the row {row.name} names no catcher that there is: {row.catcher}")
    changes = sorted({listed[row.catcher[5:]] for row in ROWS if row.catcher.startswith("step:")} - {""})
    if listed.get(STEP) != "; ".join(changes):
        raise Failed(f"bash .ci/run --list says that {STEP} changes {listed.get(STEP) or 'nothing'}, but its rows' "
                     f"catchers change {'; '.join(changes) or 'nothing'}: say so in its line of .ci/run")


def catch(row, scratch):
    """Runs the row's catcher in the clone: its status, what it said, and the
    CPU time that it and what it waited for spent."""
    kind, _, what = row.catcher.partition(":")
    log = os.path.join(scratch, "catcher")
    os.makedirs(log, exist_ok=True)
    quiet("rm", "-rf", "--", *(os.path.join(log, name) for name in os.listdir(log)))
    command = {
        "group": ["env", *HIDDEN_TOOLS, sys.executable, "tests/diamond_test.py", "build/diamond", what],
        "runner": ["env", *HIDDEN_TOOLS, "bash", ".ci/runner-check.sh", log, "build/diamond", what],
        "step": ["bash", ".ci/run", what],
        "refusals": [sys.executable, ".ci/release_check.py", "refusals", log],
    }[kind]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(["timeout", str(LIMITS[kind]), *command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return done.returncode, done.stdout, spent


def state():
    """What the catcher must leave: the commit and the tracked files' changes."""
    return quiet("git", "rev-parse", "HEAD"), quiet("git", "diff", "HEAD", "--binary")


def main(scratch="", *chosen):
    if scratch == "--list":
        for row in ROWS:
            status = "" if row.status == 1 else f", status {row.status}"
            print(f"{row.name}: {row.catcher}{status}, saying \"{row.message}\", of {row.plant or 'the plain machine'}")
        return
    if not scratch:
        sys.exit(__doc__)
    rows = [row for row in ROWS if not chosen or row.name in chosen]
    unknown = sorted(set(chosen) - {row.name for row in rows})
    if unknown:
        raise Failed(f"no row {' '.join(unknown)}: python3 .ci/faults.py --list names them")
    premises()
    clone = os.path.join(scratch, "clone")
    quiet("git", "clone", "-q", ".", clone)
    os.chdir(clone)
    quiet("cmake", "-B", "build", "-DDIAMOND_TEST_REQUIRE_TOOLS=OFF")
    head = quiet("git", "rev-parse", "HEAD").strip()
    for row in rows:
        kind = row.catcher.partition(":")[0]
        quiet("git", "reset", "-q", "--hard", head)
        if row.plant:
            quiet("sed", "-i", "-e", row.plant.sed, row.plant.file)
            if not quiet("git", "diff"):
                raise Failed(f"the row {row.name} plants nothing: {row.plant}, a stale row")
            if kind in ("step", "refusals"):
                quiet("git", "-c", "user.name=CI", "-c", "user.email=ci@diamond.test", "commit", "-q", "-am",
                      f"The fault {row.name}")
        if kind in ("group", "runner"):
            quiet("cmake", "--build", "build", why=f"the row {row.name} does not build: {row.plant}")
        planted = state()
        status, said, spent = catch(row, scratch)
        open(os.path.join(scratch, f"{row.name}.log"), "w").write(said)
        if not caught(row, status, said, state() == planted):
            tail = "\n".join(said.splitlines()[-40:])
            raise Failed(f"{tail}\n{row.catcher} did not catch the row {row.name} ({row.plant or 'the plain machine'}):"
                         f" it ended with status {status}, where it must end with {row.status}, saying "
                         f"\"{row.message}\" and leaving the checkout as planted")
        if kind in ("group", "runner") and spent > CPU_SECONDS:
            raise Failed(f"{row.catcher} spent {spent:.1f} s of CPU time to catch the row {row.name}, past "
                         f"{CPU_SECONDS} s")
        print(f"   {row.name}: {row.catcher} caught it, in {spent:.1f} s of CPU time")


if __name__ == "__main__":
    check(main)
