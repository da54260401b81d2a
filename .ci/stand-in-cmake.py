#!/usr/bin/env python3
"""Stands in for cmake, on the PATH as cmake, where the release's check
makes a build fail: every command goes to the real cmake ($DIAMOND_CI_CMAKE)
but a preset's configure, which succeeds at once, and a preset's workflow,
which meets the others that run beside it and succeeds, or, for the one
build named by $DIAMOND_CI_FAILING ("preset arch folder"), fails its tests
as a real build does: in its log, and in the folder's JUnit report.

Each workflow notes how many were running when it began, counting itself,
in $DIAMOND_CI_RUNNING/most, which the check reads as the release's cap
observed. To see that cap, a workflow waits, at most a second, until it
has a partner running beside it."""

import os
import sys
import time

args = sys.argv[1:]
if args[:1] == ["--preset"]:
    sys.exit(0)
if args[:1] != ["--workflow"]:
    os.execv(os.environ["DIAMOND_CI_CMAKE"], [os.environ["DIAMOND_CI_CMAKE"], *args])

preset = args[args.index("--preset") + 1]
running = os.environ["DIAMOND_CI_RUNNING"]
mine = os.path.join(running, str(os.getpid()))
open(mine, "w").close()
deadline = time.monotonic() + 1
while True:
    count = len([name for name in os.listdir(running) if name != "most"])
    if count >= 2 or time.monotonic() > deadline:
        break
    time.sleep(0.01)
# Long enough for the partner to see this one too.
time.sleep(0.1)
with open(os.path.join(running, "most"), "a") as most:
    most.write(f"{count}\n")
os.remove(mine)

failing_preset, failing_arch, folder = os.environ["DIAMOND_CI_FAILING"].split()
if (preset, os.environ.get("DIAMOND_ARCH", "")) != (failing_preset, failing_arch):
    sys.exit(0)
print(f'Executing workflow step 3 of 4: test preset "{preset}"')
print("FAIL drawing: size 5: standard output differs")
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "tests.xml"), "w") as junit:
    junit.write('<testsuite><testcase name="drawing" status="fail"/><testcase name="reading" status="run"/>'
                "</testsuite>\n")
sys.exit(8)
