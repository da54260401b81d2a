"""Every download of a release, its record and SHA256SUMS of them all, made
afresh from the commit checked out in SOURCE, as the build folder's
release-facts.json names it: the tarball (cmake/scripts/Dist.cmake), then,
in the tarball unpacked in WORK, each preset's workflow that makes a
download, side by side, each a clean build of its own, tested with every
tool required, with the release settings as the build folder's configure
checked them (cmake/modules/ReleaseSettings.cmake), from its release-facts.json;
then the SBOM (sbom.py), and last the record (record.py).
The downloads are gathered in WORK and take OUTPUT's place only once all are
made, so that a release that fails leaves OUTPUT as it was. A signed release
in OUTPUT is never replaced: the release refuses before any work."""

import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree

import record
import sbom
import signing

HERE = os.path.dirname(os.path.abspath(__file__))


def refuse(why):
    sys.exit(f"release: {why}\nno release made")


def builds():
    """The builds whose packages are the downloads, as the plan of
    architectures.json names them: (name, preset, DIAMOND_ARCH or None, the
    Debian architecture of its downloads or None, and what it makes: each
    kind of download and its file's name, of the fields of format_name)."""
    plan = json.load(open(os.path.join(HERE, "architectures.json")))
    made = []
    # Windows' first, whose downloads no Debian architecture runs, then each
    # architecture's own in the table's order.
    for made_for in ("windows", "linux"):
        for entry in plan["architectures"]:
            if made_for == "windows" and not entry["windows"]:
                continue
            runs = made_for if made_for == "windows" else "native" if entry["run"] == "native" else "cross"
            fields = {name: entry[name] for name in ("debian", "linux", "windows")}
            for build in plan["builds"]:
                if build["for"] == runs:
                    makes = {kind: plan["downloads"][kind] for kind in build["makes"] if kind != "rpm" or entry["rpm"]}
                    made.append((build["name"].format(**fields), build["preset"],
                                 entry["debian"] if runs == "cross" else None,
                                 None if runs == "windows" else entry["debian"], (makes, fields)))
    return made


def format_name(pattern, facts, fields):
    """A download's file name, of its pattern in the plan: the project, the
    version, the name of the downloads, and the architecture's names."""
    return pattern.format(project=facts["project"], version=facts["version"], name=facts["name"], **fields)


def default_builds():
    """How many builds run at once when not told: half the cores that this
    process may use, rounded up, so one at least, for each build runs two
    jobs."""
    return (len(os.sched_getaffinity(0)) + 1) // 2


def lacking_tool(lines):
    """The first tool that a log says this machine lacks, as one line that
    names its package where the log does, and the lines of the log that say
    so; or None."""
    previous = ""
    for line in lines:
        if re.fullmatch(r"\S+ is not installed \(Debian's package [^)]+\)", line):
            return line, [line]
        if m := re.match(r"FAIL[^:]*: (.*), and DIAMOND_TEST_REQUIRE_TOOLS requires it$", line):
            return m.group(1), [line]
        if m := re.search(r"Could not find \w+ using the following names: (.*)$", line):
            return f"{m.group(1)} is not installed", [line]
        if line.startswith("  is not a full path and was not found in the PATH"):
            return f"the compiler {previous.strip()} is not installed", [previous, line]
        if line:
            previous = line
    return None


def why_failed(build, log, junit, step=""):
    """Why the workflow of a build failed, or its configure, the step
    given, from its log and the JUnit file of its tests, in a line that
    names the build: a tool that this machine lacks ("cannot be made here"),
    or else the step that failed, and for the test step the tests."""
    lines = open(log, errors="replace").read().splitlines()
    for line in lines:
        if m := re.match(r"Executing workflow step \d+ of \d+: ([a-z]+) preset", line):
            step = m.group(1)
    lacking = lacking_tool(lines)
    tests = []
    if os.path.isfile(junit):
        tests = [case.get("name") for case in xml.etree.ElementTree.parse(junit).getroot().iter("testcase")
                 if case.get("status") == "fail"]
    if lacking:
        why = f"cannot be made here: {lacking[0]}"
    elif step == "test" and tests:
        why = f"test{'s' if len(tests) > 1 else ''} {', '.join(tests)} failed"
    elif step == "configure":
        why = "configure failed"
    elif step:
        why = f"the {step} failed"
    else:
        why = "its workflow did not start"
    return f"{build}: {why}"


def workflow(tree, work, build, preset, arch, environment, configure_only=False):
    """Runs one build's workflow, or its configure alone, its output in its
    own log: whether it passed, and how long it took."""
    started = time.monotonic()
    env = dict(environment)
    if arch:
        env["DIAMOND_ARCH"] = arch
    command = ["cmake", "--preset", preset] if configure_only else ["cmake", "--workflow", "--preset", preset]
    with open(os.path.join(work, f"{build}{'.configure' if configure_only else ''}.log"), "w") as log:
        status = subprocess.run(command + ["--fresh"], cwd=tree, env=env,
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    return status == 0, round(time.monotonic() - started)


def report(build, log, junit="", step=""):
    """A failed build's reason (why_failed), and the lines of its log that
    say that a tool is lacking, or else the cases that failed wherever they
    are in its log, and then the log's end."""
    lines = open(log, errors="replace").read().splitlines()
    lacking = lacking_tool(lines)
    if lacking:
        # What follows a missing tool is CMake's giving up, of no other cause.
        shown = [f"from {log}:"] + lacking[1]
    else:
        cases = [line for line in lines if line.startswith("FAIL")]
        if len(cases) > 10:
            cases = cases[:10] + ["..."]
        shown = cases + [f"the end of {log}:"] + lines[-15:]
    return why_failed(build, log, junit, step) + "".join(f"\n  {line}" for line in shown)


def source_tarball(source, folder, facts, git, gzip, who, environment=None):
    """The tarball of the commit checked out in source, made in folder by
    cmake/scripts/Dist.cmake for who (dist or release), or its refusal, in
    its own lines: CMake's error and call stack after them, which a -P
    script cannot leave out, tell a maintainer nothing more. Its path."""
    tarball = os.path.join(folder, f"{facts['name']}.tar.gz")
    made = subprocess.run(["cmake", f"-DGIT={git}", f"-DSOURCE={source}", f"-DNAME={facts['name']}",
                           f"-DVERSION={facts['version']}", f"-DGZIP={gzip}", f"-DOUTPUT={tarball}", f"-DWHO={who}",
                           "-P", os.path.join(HERE, "..", "cmake", "scripts", "Dist.cmake")],
                          env=environment, capture_output=True, text=True)
    if made.returncode != 0:
        said = [line for line in (made.stdout + made.stderr).splitlines() if line.startswith(f"{who}: ")]
        if said:
            sys.exit("\n".join(said) + f"\nno {'release' if who == 'release' else 'tarball'} made")
        sys.exit(f"{made.stdout}{made.stderr}{who}: the source tarball could not be made")
    print(made.stdout, end="")
    return tarball


def make(args):
    facts = json.load(open(args.facts))
    name = facts["name"]
    listed = subprocess.run([args.git, "-C", args.source, "log", "-1", "--format=%H %ct"], capture_output=True,
                            text=True)
    if listed.returncode != 0:
        refuse(f"{args.source} is not a clone of the repository")
    commit, epoch = listed.stdout.split()
    if args.builds < 0:
        refuse(f"DIAMOND_RELEASE_BUILDS is {args.builds}: give the number of builds to run at once, "
               "or 0 for half the cores")
    # rpmbuild cannot build under a path with a blank in it, which it would
    # say only after the other builds' minutes.
    if " " in args.output + args.work:
        refuse(f"{args.work} has a blank in its path, which rpmbuild cannot build under: "
               "use a build folder whose path has none")
    # A maintainer's signed release is theirs to keep or remove, never ours:
    # a folder with anything in it that signing writes.
    signed = [file for file in os.listdir(args.output) if file in signing.signed_files(name)] \
        if os.path.isdir(args.output) else []
    if signed:
        refuse(f"{args.output} is a signed release ({', '.join(sorted(signed))}), which a release would replace: "
               f"move it aside to keep it (mv {args.output} {args.output}-signed), or remove it, then release again")
    placeholders = record.placeholders(facts)
    if placeholders:
        # Said first, for a release is minutes of work that signing then refuses.
        at = "their placeholders" if len(placeholders) > 1 else "its placeholder"
        print(f"-- release: {', '.join(placeholders)} still at {at}: the sign target will refuse this release; "
              "configure each first for one to publish (RELEASING.md, \"The release settings\")", flush=True)
    environment = dict(os.environ, SOURCE_DATE_EPOCH=epoch,
                       # A release checks everything it can: a missing test tool fails it.
                       DIAMOND_TEST_REQUIRE_TOOLS="ON",
                       CMAKE_BUILD_PARALLEL_LEVEL="2", CTEST_PARALLEL_LEVEL="2")
    # Every build takes the release's settings as its configure checked
    # them, once, from its facts, and links the C libraries that the
    # maintainer unpacked. No build signs: a key in the environment, checked
    # by signing alone, is none of theirs.
    environment.update(DIAMOND_RELEASE_FACTS=os.path.abspath(args.facts), DIAMOND_UNPACKED_LIBC=args.unpacked_libc,
                       DIAMOND_SIGNING_KEY="")
    # The same modes whoever makes the release.
    os.umask(0o022)

    made = os.path.join(args.work, "release")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(made)
    # Every download is made from the tarball of the commit, which refuses a
    # checkout with changes not committed, as dist does, and a commit after
    # its version's release commit, which would be a second set of downloads
    # of that version.
    tarball = source_tarball(args.source, made, facts, args.git, args.gzip, "release", environment)
    subprocess.run(["cmake", "-E", "tar", "xzf", tarball], cwd=args.work, check=True)
    tree = os.path.join(args.work, name)

    slots = args.builds or default_builds()
    table = builds()
    # Every build configured first, all at once, for a configure takes a
    # second or two of one core, so that a tool that this machine lacks for
    # one of them (a cross compiler, qemu, Wine) is said in seconds, before
    # any build is made.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(table)) as pool:
        configured = {build: pool.submit(workflow, tree, args.work, build, preset, arch, environment, True)
                      for build, preset, arch, _, _ in table}
    unready = [build for build, *_ in table if not configured[build].result()[0]]
    if unready:
        for build in unready:
            print(report(build, os.path.join(args.work, f"{build}.configure.log"), step="configure"), file=sys.stderr)
        sys.exit(f"release: no release, for these builds cannot be configured: {' '.join(unready)}")
    print(f"-- release: {' '.join(b for b, *_ in table)}, {slots} at a time", flush=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=slots) as pool:
        results = {build: pool.submit(workflow, tree, args.work, build, preset, arch, environment)
                   for build, preset, arch, _, _ in table}
    outcomes = {build: result.result() for build, result in results.items()}
    # Where the release's time went: each build's workflow, the slowest first.
    times = sorted(((seconds, build) for build, (_, seconds) in outcomes.items()), reverse=True)
    print(f"-- release: each build's time: {', '.join(f'{s} s {b}' for s, b in times)}", flush=True)
    failed = [build for build, *_ in table if not outcomes[build][0]]
    if failed:
        for build in failed:
            # Where the release presets' tests write their JUnit report (CMakePresets.json).
            junit = os.path.join(tree, f"build-{build}", "tests.xml")
            print(report(build, os.path.join(args.work, f"{build}.log"), junit), file=sys.stderr)
        sys.exit(f"release: no release, for these builds failed: {' '.join(failed)}")

    # Each build's downloads, of the kinds and names that the plan says it
    # makes, and the build folder that made each, whose runtimes the SBOM names.
    downloads = [(f"{name}.tar.gz", "source", None, None)]
    for build, _, _, arch, (makes, fields) in table:
        folder = os.path.join(tree, f"build-{build}")
        for kind, pattern in sorted(makes.items()):
            file = format_name(pattern, facts, fields)
            if not os.path.isfile(os.path.join(folder, file)):
                held = ", ".join(sorted(os.listdir(folder))) if os.path.isdir(folder) else ""
                sys.exit(f"release: no release, for {build} made no {file}, which packaging/architectures.json "
                         f"says it makes; its folder holds {held or 'nothing'}")
            shutil.copy2(os.path.join(folder, file), made)
            downloads.append((file, kind, arch, folder))
    os.environ["SOURCE_DATE_EPOCH"] = epoch
    # Each download summed once, for the SBOM, the record and SHA256SUMS alike.
    sums = {file: record.sha256(os.path.join(made, file)) for file, _, _, _ in downloads}
    written_sbom = sbom.write(made, downloads, facts, commit, sums)
    sums[written_sbom] = record.sha256(os.path.join(made, written_sbom))
    downloads.append((written_sbom, "sbom", None, None))
    written = record.write(made, facts, commit, epoch, [(file, kind, arch) for file, kind, arch, _ in downloads], sums)
    shutil.rmtree(args.output, ignore_errors=True)
    os.rename(made, args.output)
    print(f"-- release: {len(downloads)} downloads, {written} and SHA256SUMS in {args.output}")
    placeholders = record.placeholders(facts)
    if placeholders:
        print(f"-- release: made with the placeholders of {', '.join(placeholders)}, which it names: "
              "set each before a release that is published")
