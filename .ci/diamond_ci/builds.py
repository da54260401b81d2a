"""What a build folder and its logs say: the release facts that configure
wrote, a setting of its cache as CMake lists it, the hardening options that
our CMake added and the lines that carry them, and the tests that passed
or were skipped."""

import json
import os
import re

from .process import TOP, Failed, quiet, run


def facts_of(build):
    """What configure wrote of the release in the build folder: the version
    that the downloads are named for, their name, the settings."""
    facts = os.path.join(build, "release-facts.json")
    if not os.path.isfile(facts):
        raise Failed(f"{build} is not a configured build folder")
    return json.load(open(facts))


def version_of(build):
    """The version that the downloads are named for, as configure records it."""
    return facts_of(build)["version"]


def cache_value(build, name):
    """A setting of the build folder's cache, as CMake lists it."""
    for line in quiet("cmake", "-N", "-LA", build).splitlines():
        if line.startswith(f"{name}:"):
            return line.split("=", 1)[1]
    raise Failed(f"{build}'s cache has no {name}")


# The lines of a build log that compile and that link the program.
COMPILE_LINE = r" -c .*\.cpp$"

LINK_LINE = r" -o diamond( |$)"


def our_options(log, kind):
    """The hardening options that our CMake added to a build, as its
    configure line "Hardening (...): applied: ...;" in the build log names
    them (less what it notes in parentheses), each as a line of the kind
    (compile or link) carries it."""
    found = re.search(r"-- Hardening( \([^)]*\))?: applied: ([^;\n]*)", open(log, errors="replace").read())
    if not found:
        raise Failed("configure said nothing of its hardening")
    named = re.sub(r"\([^)]*\)", "", found.group(2)).split()
    carried = []
    for option in named:
        if option == "PIE":
            carried.append("-fPIE" if kind == "compile" else "-pie")
        elif option.startswith("-z,"):
            carried += [f"-Wl,{option}"] if kind == "link" else []
        elif option == "static" or (kind == "link" and option.startswith("-D")):
            continue
        else:
            carried.append(option)
    return carried


def every_line_has(log, pattern, options):
    """Fails unless every line of the build log that matches the pattern (a
    compile or a link) has each option, and defines _FORTIFY_SOURCE once at
    most: a distribution's level, or ours, never both."""
    lines = [line for line in open(log, errors="replace").read().splitlines() if re.search(pattern, line)]
    if not lines:
        raise Failed(f"no line of {log} matches {pattern}")
    for option in options:
        if any(f" {option} " not in line for line in lines):
            raise Failed(f"a line of {log} lacks {option}")
    if any(re.search(r"-D_FORTIFY_SOURCE=.*-D_FORTIFY_SOURCE=", line) for line in lines):
        raise Failed(f"a line of {log} defines _FORTIFY_SOURCE twice")


def makepkg_conf(name):
    """The words that Arch Linux's makepkg.conf beside its recipe sets for a
    variable, read as makepkg reads it."""
    return quiet("bash", os.path.join(TOP, ".ci", "families", "archlinux", "makepkg_conf.sh"), name).split()


def packaged_hardening(program, scratch):
    """The hardening test on a distribution's packaged program: whatever its
    flags chose, it must show the marks that lib.sh's
    DIAMOND_TEST_HARDENING_MARKS names, which .ci/run and in_chroot give."""
    marks = os.environ.get("DIAMOND_TEST_HARDENING_MARKS")
    if not marks:
        raise Failed("DIAMOND_TEST_HARDENING_MARKS is not set: run the check by bash .ci/run")
    done = run("python3", "tests/diamond_test.py", program, "hardening",
               env=dict(os.environ, DIAMOND_TEST_HARDENING=marks, DIAMOND_TEST_COMMENT_REMOVED="1"))
    open(os.path.join(scratch, "hardening.log"), "w").write(done.stdout)
    if done.returncode != 0:
        raise Failed(f"{done.stdout}{program} is not hardened")


def all_tests_passed(log):
    """A distribution's build log: every test passed, and none was skipped."""
    text = open(log, errors="replace").read()
    if "100% tests passed" not in text:
        raise Failed(f"the tests in {log} did not all pass")
    if "***Skipped" in text or "The following tests did not run" in text:
        raise Failed(f"a test in {log} was skipped")


def only_expected_skips(build, kind):
    """Fails on any skip in the tests' log of the build folder that a build
    of the kind may not make, as .ci/skips lists them ("plain" may make only
    those of every kind)."""
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.isfile(log):
        raise Failed(f"{build} has no tests' log")
    allowed = [fields[1] for fields in (line.rstrip("\n").split(None, 1) for line in open(os.path.join(TOP, ".ci", "skips")))
               if len(fields) == 2 and not fields[0].startswith("#") and fields[0] in (kind, "every")]
    # A line that allows any skip allows a prerequisite always lacking, unseen.
    for pattern in allowed:
        if re.search(pattern, "a prerequisite that no build may lack"):
            raise Failed(f".ci/skips allows any skip by its line {pattern}: name the skip that it allows")
    skipped = [found.group(1) for found in re.finditer(r"^SKIP:? (.*)$", open(log, errors="replace").read(), re.M)]
    unexpected = [skip for skip in skipped if not any(re.search(pattern, skip) for pattern in allowed)]
    if unexpected:
        raise Failed(f"the {kind} build's tests skipped what .ci/skips does not allow it:\n" + "\n".join(unexpected))


# The test tools that a plain machine lacks, each hidden by naming it where
# none is: the tests then skip what needs it, as there.
HIDDEN_TOOLS = ["DIAMOND_TEST_STRACE=/nonexistent/strace", "DIAMOND_TEST_VALGRIND=/nonexistent/valgrind",
                "DIAMOND_TEST_GROFF=/nonexistent/groff"]
