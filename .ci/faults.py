"""The planted faults of the one table (.ci/diamond_ci/faults.py), each in
turn in a clone of the checkout, its catcher run on it in a folder of the
row's own, under the one verdict: the row's status, its message said, and
the clone's commit, tracked files and an earlier release left as planted.
A fault of the program, its build or the test runner is built in place and
its group or runner part run with strace, valgrind and groff hidden, as on
a plain machine, within 15 s of CPU time; one of the release layer is
committed, for its catcher makes what it checks from a clone of the commit.
The rows of a check of CI's own are judged by that check, in its step.

First, what the rows rely on: the verdict held to literal cases; each row
named once and its catcher there; this step's line in .ci/run naming what
its catchers change; and every refusal of the release's, signing's and the
recipes' code tried by a row, or in UNTRIED with the reason why none can.

    python3 .ci/faults.py --list             the rows, a line each
    python3 .ci/faults.py SCRATCH [ROW...]   every row, or those named"""

import ast
import contextlib
import glob
import os
import resource
import shutil
import signal
import subprocess
import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import HIDDEN_TOOLS  # noqa: E402
from diamond_ci.faults import ACCEPTED, ROWS, UNTRIED, Fixture, Hidden, Option, Patch, Setting, Shell, held, judge  # noqa: E402
from diamond_ci.process import Failed, check, doc_command, output, package_of, quiet  # noqa: E402

# How long a catcher may run, in wall time, before it is ended and its row
# missed (timeout's 124): a hang, not a measure.
LIMITS = {"group": 60, "runner": 60, "step": 300, "failed-build": 300, "row": 300, "release": 120, "dist": 120,
          "configure": 60, "cpack": 120}
# The catchers that make what they check from the commit, which a patch is
# committed for.
COMMITTED = ("step", "failed-build", "row", "release", "dist")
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


# The release's and signing's programs, whose every refusal must be a row's.
REFUSING = ["packaging/downloads.py", "packaging/signing.py", "packaging/recipes.py", "packaging/record.py",
            "packaging/sbom.py"]
# How much of a refusal's text names it: the start of its longest literal
# part, before what only a run knows.
NAMING = 40


def literal_parts(node):
    """The literal texts of a message: a string's, an f-string's, or those
    of strings joined or chosen between."""
    if isinstance(node, ast.Constant) and isinstance(node.value, str):
        return [node.value]
    if isinstance(node, ast.JoinedStr):
        return [part.value for part in node.values if isinstance(part, ast.Constant)]
    if isinstance(node, ast.BinOp):
        return literal_parts(node.left) + literal_parts(node.right)
    if isinstance(node, ast.IfExp):
        return literal_parts(node.body) + literal_parts(node.orelse)
    return []


def refusals():
    """Each refusal of the release's and signing's programs, found by the
    naming rule of their code: a call of refuse, sys.exit or an exception
    named Refused or Unfit, with a message, outside the helper refuse
    itself. Each is its file, line and the text that names it."""
    found = []
    for path in REFUSING:
        tree = ast.parse(open(path).read())
        helpers = [node for node in ast.walk(tree) if isinstance(node, ast.FunctionDef) and node.name == "refuse"]
        inside = {id(inner) for helper in helpers for inner in ast.walk(helper)}
        for node in ast.walk(tree):
            called = node.exc if isinstance(node, ast.Raise) and isinstance(node.exc, ast.Call) else node
            if not isinstance(called, ast.Call) or not called.args or id(node) in inside:
                continue
            function = called.func
            name = function.id if isinstance(function, ast.Name) else \
                f"{function.value.id}.{function.attr}" if isinstance(function, ast.Attribute) and \
                isinstance(function.value, ast.Name) else ""
            if name in ("refuse", "sys.exit") or isinstance(node, ast.Raise) and name in ("Refused", "Unfit"):
                parts = [part.strip() for part in literal_parts(called.args[0]) if part.strip()]
                if parts:
                    found.append((path, node.lineno, max(parts, key=len)[:NAMING]))
    return found


def check_functions():
    """CI's check functions, by the naming rule of their docstrings, which
    begin "Fails": each of .ci and its package but this table's own module,
    which its literal cases hold. Each is its file and name."""
    found = []
    for path in sorted(glob.glob(".ci/*.py") + glob.glob(".ci/diamond_ci/*.py")):
        if path == ".ci/diamond_ci/faults.py":
            continue
        for node in ast.walk(ast.parse(open(path).read())):
            if isinstance(node, ast.FunctionDef) and (ast.get_docstring(node) or "").startswith("Fails"):
                found.append((path, node.name))
    return found


def shown():
    """The check functions that a row shows failing: those that a check
    judges a row on (judge_check), and those that a row says it shows."""
    names = {row.shows for row in ROWS + ACCEPTED if row.shows}
    for path in glob.glob(".ci/*.py") + glob.glob(".ci/diamond_ci/*.py"):
        for node in ast.walk(ast.parse(open(path).read())):
            if isinstance(node, ast.Call) and getattr(node.func, "id", "") == "judge_check" and len(node.args) > 1 \
                    and isinstance(node.args[1], ast.Name):
                names.add(node.args[1].id)
    return names


def uncovered():
    """The refusals that no row says, and UNTRIED's entries that are stale."""
    said = [row.message for row in ROWS + ACCEPTED]
    found = refusals()
    missing = [f"{path}:{line} ({text})" for path, line, text in found
               if text not in UNTRIED and not any(text in message for message in said)]
    texts = {text for _, _, text in found}
    stale = [text for text in UNTRIED if text not in texts or any(text in message for message in said)]
    return missing, stale


def known_catcher(row, names, groups, listed):
    """Whether the row's catcher is there: a check of CI's own must name the
    row, which it judges."""
    kind, _, what = row.catcher.partition(":")
    if kind == "check":
        checker = f".ci/{what}.py"
        return os.path.isfile(checker) and f'"{row.name}"' in open(checker).read()
    return {"group": what in groups, "runner": bool(what), "step": what in listed, "row": what in names and
            what != row.name, "failed-build": not what, "release": not what, "dist": not what,
            "configure": not what, "cpack": what in ("DEB", "RPM")}.get(kind, False)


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
    names = [row.name for row in ROWS + ACCEPTED]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise Failed(f"rows of the faults' table share a name: {' '.join(twice)}")
    groups = output(sys.executable, "tests/diamond_test.py", "--groups").split()
    listed = steps()
    for row in ROWS + ACCEPTED:
        if not known_catcher(row, names, groups, listed):
            raise Failed(f"the row {row.name} names no catcher that there is, or one that does not judge it: "
                         f"{row.catcher}")
    named = shown()
    unshown = [f"{path}'s {name}" for path, name in check_functions() if name not in named]
    if unshown:
        raise Failed(f"no row of the faults' table shows the check {', '.join(unshown)} failing: add one")
    missing, stale = uncovered()
    if missing:
        raise Failed(f"no row of the faults' table tries the refusal of {', '.join(missing)}: add one")
    if stale:
        raise Failed(f"UNTRIED names what is no refusal, or one that a row tries: {', '.join(stale)}")
    changes = sorted({listed[row.catcher[5:]] for row in ROWS if row.catcher.startswith("step:")} - {""})
    if listed.get(STEP) != "; ".join(changes):
        raise Failed(f"bash .ci/run --list says that {STEP} changes {listed.get(STEP) or 'nothing'}, but its rows' "
                     f"catchers change {'; '.join(changes) or 'nothing'}: say so in its line of .ci/run")


def plant(row):
    """Plants the row's fault in the clone, at the commit given, and the
    earlier release that every catcher must leave: returns the command's
    prefix and environment that the catcher runs with."""
    # What an earlier row planted beside the commit: untracked files, and a
    # history cut short.
    quiet("git", "clean", "-q", "-f", "-d")
    quiet("rm", "-f", ".git/shallow")
    quiet("rm", "-rf", "build/release")
    # The build folder's cache as the runner configured it, for an earlier
    # row's configure may have changed it.
    shutil.copy(".git/faults-cache.txt", "build/CMakeCache.txt")
    os.makedirs("build/release")
    open("build/release/SHA256SUMS", "w").write("an earlier release\n")
    kind = row.catcher.partition(":")[0]
    prefix, environment = [], dict(os.environ)
    for each in row.plants():
        if not isinstance(each, (Patch, Shell, Option, Setting, Hidden, Fixture)):
            raise Failed(f"the row {row.name} plants {each!r}, which is no kind of plant")
        if isinstance(each, Patch):
            quiet("sed", "-i", "-e", each.sed, each.file)
            if not quiet("git", "diff"):
                raise Failed(f"the row {row.name} plants nothing: {each}, a stale row")
            if kind in COMMITTED:
                quiet("git", "-c", "user.name=CI", "-c", "user.email=ci@diamond.test", "commit", "-q", "-am",
                      f"The fault {row.name}")
        elif isinstance(each, Shell):
            quiet("bash", "-c", each.value, why=f"the row {row.name} could not plant {each}")
        elif isinstance(each, Setting):
            name, _, value = each.value.partition("=")
            environment[name] = value
        elif isinstance(each, Hidden):
            paths = []
            for command in each.value:
                found = shutil.which(command)
                if not found:
                    raise Failed(f"the row {row.name} hides {command}, which this machine lacks "
                                 f"({package_of(command)}): bash .ci/run install-tools installs it")
                paths.append(os.path.realpath(found))
            prefix = ["unshare", "--mount", sys.executable, ".ci/for_shell.py", "hidden", *paths, "--"]
    if kind in ("group", "runner"):
        quiet("cmake", "--build", "build", why=f"the row {row.name} does not build: {row.planted()}")
        environment.update(assignment.split("=", 1) for assignment in HIDDEN_TOOLS)
    elif kind == "dist":
        quiet("cmake", "-B", "build")
    return prefix, environment


def catch(row, scratch, prefix, environment):
    """Runs the row's catcher in the clone, in a session of its own that is
    ended whole after it: its status, what it said, and the CPU time that it
    and what it waited for spent."""
    kind, _, what = row.catcher.partition(":")
    # A folder of the row's own, which the test runner's check marks its
    # processes by.
    log = os.path.join(scratch, "catchers", row.name)
    os.makedirs(log)
    option = [each.value for each in row.plants() if isinstance(each, Option)]
    command = {
        "group": [sys.executable, "tests/diamond_test.py", "build/diamond", what],
        "runner": ["bash", ".ci/runner-check.sh", log, "build/diamond", what],
        "step": ["bash", ".ci/run", what],
        "failed-build": [sys.executable, ".ci/release_check.py", "failed-build", log],
        "row": [sys.executable, ".ci/faults.py", log, what],
        "release": ["bash", "-c", doc_command("release")],
        "dist": ["cmake", "--build", "build", "--target", "dist"],
        "configure": ["cmake", "--fresh", "-B", os.path.join(log, "build"), *option],
        "cpack": ["bash", "-c", f"cmake -B build >/dev/null && cmake --build build && cd build && cpack -G {what}"],
    }[kind]
    mark = f"DIAMOND_CI_FAULTS_ROW={log}"
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    catcher = subprocess.Popen(["timeout", str(LIMITS[kind]), *prefix, *command], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True,
                               env=dict(environment, DIAMOND_CI_FAULTS_ROW=log), start_new_session=True)
    said, _ = catcher.communicate()
    with contextlib.suppress(ProcessLookupError):
        os.killpg(catcher.pid, signal.SIGKILL)
    end_marked(mark)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    spent = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return catcher.returncode, said, spent


def end_marked(mark):
    """Ends every process that a catcher left running, in whatever session:
    each that its mark is in the environment of."""
    for environ in glob.glob("/proc/[0-9]*/environ"):
        with contextlib.suppress(OSError):
            if mark.encode() in open(environ, "rb").read().split(b"\0"):
                os.kill(int(environ.split("/")[2]), signal.SIGKILL)


def state():
    """What the catcher must leave: the commit, the tracked files' changes
    and the earlier release."""
    release = sorted((folder, files, [open(os.path.join(folder, file), "rb").read() for file in files])
                     for folder, _, files in os.walk("build/release"))
    return quiet("git", "rev-parse", "HEAD"), quiet("git", "diff", "HEAD", "--binary"), release


def main(scratch="", *chosen):
    if scratch == "--list":
        for row in ROWS + ACCEPTED:
            status = ", taken" if row in ACCEPTED else "" if row.status == 1 else f", status {row.status}"
            print(f"{row.name}: {row.catcher}{status}, saying \"{row.message}\", of {row.planted()}")
        return
    if not scratch:
        sys.exit(__doc__)
    # A check of CI's own judges its rows where it makes their fixtures, in
    # each run of its step.
    rows = [row for row in ROWS + ACCEPTED
            if (not chosen or row.name in chosen) and not row.catcher.startswith("check:")]
    unknown = sorted(set(chosen) - {row.name for row in ROWS + ACCEPTED})
    if unknown:
        raise Failed(f"no row {' '.join(unknown)}: python3 .ci/faults.py --list names them")
    premises()
    clone = os.path.join(scratch, "clone")
    quiet("git", "clone", "-q", ".", clone)
    os.chdir(clone)
    quiet("cmake", "-B", "build", "-DDIAMOND_TEST_REQUIRE_TOOLS=OFF")
    shutil.copy("build/CMakeCache.txt", ".git/faults-cache.txt")
    head = quiet("git", "rev-parse", "HEAD").strip()
    for row in rows:
        kind = row.catcher.partition(":")[0]
        quiet("git", "reset", "-q", "--hard", head)
        prefix, environment = plant(row)
        planted = state()
        status, said, spent = catch(row, scratch, prefix, environment)
        open(os.path.join(scratch, f"{row.name}.log"), "w").write(said)
        # The commits that a row's message may name, by 12 digits, as the
        # refusals name them.
        listed = quiet("git", "log", "-2", "--format=%H").split()
        commits = dict(zip(("head", "parent"), (commit[:12] for commit in listed)))
        judge(row.name, status, said, state() == planted, clone=clone, **commits)
        if row in ACCEPTED:
            print(f"   {row.name}: {row.catcher} took it")
            continue
        if kind in ("group", "runner") and spent > CPU_SECONDS:
            raise Failed(f"{row.catcher} spent {spent:.1f} s of CPU time to catch the row {row.name}, past "
                         f"{CPU_SECONDS} s")
        print(f"   {row.name}: {row.catcher} caught it, in {spent:.1f} s of CPU time")
    judged = sorted({row.catcher for row in ROWS + ACCEPTED if row.catcher.startswith("check:")})
    print(f"   {len(rows)} rows here; those of {', '.join(judged)} are judged by each in its step")


if __name__ == "__main__":
    check(main)
