"""The release, made twice by RELEASING.md's command from clones in two
folders, the second under umask 0002: the same bytes, the downloads that
RELEASING.md names, an SBOM that agrees, and each static program drawing
where no C library is installed for it.

    python3 .ci/release_check.py SCRATCH CHROOTS ARCH...      as root
    python3 .ci/release_check.py failed-build SCRATCH        a failed build, alone, in seconds

CHROOTS is the folder of .ci/chroots.sh, whose chroot of testing has the
SPDX tools; each ARCH is an architecture of the release besides amd64."""

import atexit
import glob
import gzip
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True
from diamond_ci.architectures import matching  # noqa: E402
from diamond_ci.downloads import members, names_held, names_settings, readme_faults, sbom_agrees  # noqa: E402
from diamond_ci.builds import cache_value, only_expected_skips, version_of  # noqa: E402
from diamond_ci.process import Failed, check, doc_command, output, quiet, run_within, same_bytes  # noqa: E402
from diamond_ci.releases import SETTINGS, options  # noqa: E402
from diamond_ci.faults import judge, judge_check, judged_all  # noqa: E402


# The architectures that a release is made for, written here apart from the
# plan that makes it (packaging/architectures.json), so that a plan that
# drops one or names it otherwise fails: each by Debian's name, with its
# name outside Debian and whether it has an .rpm.
ARCHITECTURES = {
    "amd64": ("x86_64", True), "arm64": ("aarch64", True), "armel": ("armv5te", False),
    "armhf": ("armv7hf", False), "i386": ("i686", False), "mips64el": ("mips64el", False),
    "mipsel": ("mipsel", False), "ppc64el": ("ppc64le", True), "s390x": ("s390x", True),
    "riscv64": ("riscv64", False), "powerpc": ("powerpc", False),
}


def kept(sums):
    """Whether the earlier release's SHA256SUMS that a check planted is there
    as it was: a refused release leaves build/release whole."""
    return os.path.isfile(sums) and open(sums).read() == "an earlier release\n"


def failed_build(scratch, command):
    """Configure and the release's start each name the settings at their
    placeholders. A build that fails its tests fails the release, which
    names it and its tests, leaves an earlier release as it was, and ran no
    more builds at once than DIAMOND_RELEASE_BUILDS says, here 2 on a
    machine of one core, where the release would otherwise run one. cmake's
    workflows are stood in for (.ci/stand-in-cmake.py), so that this takes
    seconds. What the release refuses before any build is in the table of
    planted faults (.ci/diamond_ci/faults.py)."""
    clone = os.path.join(scratch, "failing")
    quiet("git", "clone", "-q", ".", clone)
    os.makedirs(os.path.join(clone, "build", "release"))
    sums = os.path.join(clone, "build", "release", "SHA256SUMS")
    open(sums, "w").write("an earlier release\n")
    # At the placeholders, which configure and the release's start each say.
    configured = quiet("cmake", "-B", "build", *(f"-U{setting}" for setting in SETTINGS),
                       "-DDIAMOND_RELEASE_BUILDS=2", cwd=clone)
    if "-- Release settings at their placeholders, which the sign target refuses to publish: DIAMOND_MAINTAINER, " \
            "DIAMOND_DOWNLOAD_URL, DIAMOND_HOMEPAGE, DIAMOND_REPOSITORY (RELEASING.md, \"The release settings\")" \
            not in configured.splitlines():
        raise Failed(f"{configured}\nconfigure at the placeholders did not name them")
    stand_in, running = os.path.join(scratch, "stand-in"), os.path.join(scratch, "running")
    os.makedirs(stand_in)
    os.makedirs(running)
    os.symlink(os.path.abspath(".ci/stand-in-cmake.py"), os.path.join(stand_in, "cmake"))
    environment = dict(os.environ, PATH=f"{stand_in}:{os.environ['PATH']}", DIAMOND_CI_CMAKE=shutil.which("cmake"),
                       DIAMOND_CI_RUNNING=running, DIAMOND_CI_FAILING="cross s390x build-s390x")
    done = run_within(200, "bash", "-c", command, cwd=clone, env=environment,
                      preexec_fn=lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}))
    said = done.stdout.splitlines()
    started = "-- release: DIAMOND_DOWNLOAD_URL, DIAMOND_HOMEPAGE, DIAMOND_MAINTAINER, DIAMOND_REPOSITORY still at " \
        "their placeholders: the sign target will refuse this release; configure each first for one to publish " \
        "(RELEASING.md, \"The release settings\")"
    if started not in said:
        raise Failed(f"{done.stdout}\na release at the placeholders did not say so when it started")
    if done.returncode == 0 or not any(line.endswith(", 2 at a time") for line in said) or \
            "s390x: test drawing failed" not in said or "  FAIL drawing: size 5: standard output " \
            "differs" not in said:
        raise Failed(f"{done.stdout}\na release whose s390x build failed its test drawing did not say so")
    judge("release-build-fails", done.returncode, done.stdout, kept(sums))
    most = max(int(line) for line in open(os.path.join(running, "most")))
    if most != 2:
        raise Failed(f"a release with DIAMOND_RELEASE_BUILDS=2 ran at most {most} at once")
    # Every build passes, and makes nothing.
    environment["DIAMOND_CI_FAILING"] = "none none none"
    done = run_within(200, "bash", "-c", command, cwd=clone, env=environment)
    judge("release-build-makes-nothing", done.returncode, done.stdout, kept(sums))
    print("   a release whose build fails names it and its tests, runs as many builds at once as it is told, "
          "and leaves an earlier release")


def same_releases(folder, other):
    """Fails unless two release folders sum the same bytes, naming the first
    download that differs, as diffoscope tells it."""
    sums = open(os.path.join(folder, "SHA256SUMS")).read()
    if sums != open(os.path.join(other, "SHA256SUMS")).read():
        theirs = set(open(os.path.join(other, "SHA256SUMS")).read().splitlines())
        # The SBOM and the record last: they differ wherever a download does,
        # for they hold its sum, and would hide the download at fault.
        for line in sorted(sums.splitlines(), key=lambda line: line.endswith((".spdx.json", ".release.json"))):
            if line not in theirs:
                same_bytes(os.path.join(folder, line.split("  ", 1)[1]), os.path.join(other, line.split("  ", 1)[1]))
        raise Failed("two releases differ")


def differing_refused(folder, other, scratch):
    """The comparison of two releases shown to fail: the second with its
    amd64 .deb a byte longer, and its SBOM too, each summed anew, as a
    download that differs makes the SBOM that holds its sum differ, is told
    by the .deb."""
    copy = os.path.join(scratch, "differing")
    shutil.copytree(other, copy)
    (record,) = glob.glob(os.path.join(copy, "*.release.json"))
    downloads = json.load(open(record))["downloads"]
    changed = [next(d["file"] for d in downloads if (d["kind"], d["architecture"]) == ("deb", "amd64")),
               next(d["file"] for d in downloads if d["kind"] == "sbom")]
    for file in changed:
        with open(os.path.join(copy, file), "ab") as longer:
            longer.write(b"\n")
    summed = os.path.join(copy, "SHA256SUMS")
    lines = [line.split("  ", 1) for line in open(summed).read().splitlines()]
    with open(summed, "w") as out:
        for total, file in lines:
            if file in changed:
                total = hashlib.sha256(open(os.path.join(copy, file), "rb").read()).hexdigest()
            out.write(f"{total}  {file}\n")
    judge_check("release-comparison-differs", same_releases, folder, copy)
    print(f"   two releases whose {changed[0]} differs are told by it")


def settings_refused(folder, facts_file, scratch):
    """The check of the settings shown to fail: the release with one thing
    added to its first static archive, a gzipped file that names the
    download folder's default, is refused by that file's path."""
    default = json.load(open(facts_file))["settings"]["DIAMOND_DOWNLOAD_URL"]["default"]
    copy = os.path.join(scratch, "wrong-settings")
    shutil.copytree(folder, copy)
    (record,) = glob.glob(os.path.join(copy, "*.release.json"))
    static = next(d["file"] for d in json.load(open(record))["downloads"] if d["kind"] == "static")
    top = static[:-len(".tar.gz")]
    os.rename(os.path.join(copy, static), os.path.join(scratch, static))
    with tarfile.open(os.path.join(scratch, static)) as old, tarfile.open(os.path.join(copy, static), "w:gz") as new:
        for member in old.getmembers():
            new.addfile(member, old.extractfile(member) if member.isfile() else None)
        notes = gzip.compress(f"The downloads are under {default}/.\n".encode())
        added = tarfile.TarInfo(f"{top}/notes.txt.gz")
        added.size = len(notes)
        new.addfile(added, io.BytesIO(notes))
    judge_check("release-settings-default-in-gzip", names_settings, copy, facts_file, archive=f"{static}/{top}")
    print("   the check of the settings refuses a default inside a gzipped file inside an archive")


def readme_refused(folder, repository):
    """The check of the downloads' README shown to fail: the first static
    archive's README with CHANGELOG.md named by its path alone is refused
    for it, and as it is, taken."""
    (record,) = glob.glob(os.path.join(folder, "*.release.json"))
    static = next(d["file"] for d in json.load(open(record))["downloads"] if d["kind"] == "static")
    files = dict(members(static, open(os.path.join(folder, static), "rb").read()))
    (readme,) = [path for path in files if path.endswith("/README.md")]
    tracked = set(quiet("git", "ls-files").split())
    released = set(os.listdir(folder))

    def faults():
        found = readme_faults(static, files, tracked, released, repository)
        if found:
            raise Failed("\n".join(found))
    judge_check("release-readme-as-made", faults)
    named = f"`CHANGELOG.md` in {repository}".encode()
    if named not in files[readme]:
        raise Failed(f"{readme} does not name CHANGELOG.md in {repository}")
    files[readme] = files[readme].replace(named, b"`CHANGELOG.md`")
    judge_check("release-readme-path-alone", faults, readme=readme, static=static, repository=repository)
    print("   the check of the downloads' README refuses a file of the tree named by its path alone")


def sbom_refused(sbom, folder, unpacked, scratch):
    """The SBOM's check shown to fail: the release's SBOM with one thing in
    turn that is not so, and the record's sum of it made to match, is refused
    by what is wrong with it. Each is the first element of its name, a
    runtime's or a dependency's."""
    namespace = json.load(open(sbom))["documentNamespace"]
    for row, name, field, value in (
            ("sbom-runtime-version", "gcc-runtime", "versionInfo", "12.2.0-0not-so"),
            ("sbom-runtime-licence", "gcc-runtime", "licenseDeclared", "GPL-2.0-only"),
            ("sbom-glibc-licence", "glibc", "licenseDeclared", "GPL-2.0-or-later"),
            ("sbom-fedora-package", "glibc", "name", "musl"),
            ("sbom-namespace", None, "documentNamespace", namespace.rsplit("-", 1)[0])):
        copy = os.path.join(scratch, "wrong-sbom")
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(folder, copy)
        wrong = json.load(open(sbom))
        # A runtime is an element with the source it was built from; a
        # dependency has none.
        dependency = field == "name"
        element = wrong if name is None else next(p for p in wrong["packages"] if p["name"] == name and
                                                  ("sourceInfo" in p) != dependency)
        element[field] = value
        written = os.path.join(copy, os.path.basename(sbom))
        with open(written, "w") as out:
            json.dump(wrong, out)
        (recorded,) = glob.glob(os.path.join(copy, "*.release.json"))
        facts = json.load(open(recorded))
        (entry,) = [d for d in facts["downloads"] if d["file"] == os.path.basename(sbom)]
        entry["sha256"] = hashlib.sha256(open(written, "rb").read()).hexdigest()
        with open(recorded, "w") as out:
            json.dump(facts, out)
        judge_check(row, sbom_agrees, written, copy, unpacked, value=value)
    print("   the SBOM's check refuses a runtime's wrong version or licence, a wrong Fedora package and a namespace "
          "without the commit")


def libc_fault(name, arch, owner, embedded, native, newest=None):
    """Fails where the static download name of an architecture of the main
    archive embeds another C library than Debian's own of the native build's
    version, or, where its archive lacks that version, than the newest that
    it has (newest), unpacked: owner and embedded are the package and
    version that went in."""
    if newest is not None:
        if owner != f"libc6-dev:{arch}" or embedded != newest:
            raise Failed(f"{name} embeds {owner} {embedded}, not the newest libc6-dev:{arch} of its archive, "
                         f"which lacks the native build's {native}")
    elif embedded != native:
        raise Failed(f"{name} embeds glibc {embedded}, not the native build's")


def static_programs(scratch, built, record, arches, unpacked, chroots):
    """Each static program draws where no C library is installed for it, and
    embeds the C library that its licence file and the SBOM name."""
    expected = open("tests/fixtures/size-5.txt", "rb").read()
    native = output("dpkg-query", "-W", "-f", "${Version}", "libc6:amd64")
    # The architectures whose archive lacks libc6-dev of the native version,
    # as install-tools found them.
    listed = os.path.join(chroots, "absent")
    absent = open(listed).read().splitlines() if os.path.exists(listed) else []
    judge_check("release-libc-older", libc_fault, "diamond-9.9.9-linux-armv7hf.tar.gz", "armhf", "libc6-dev:armhf",
                "2.36-9+deb12u14", "2.36-9+deb12u15")
    judge_check("release-libc-cross-where-absent", libc_fault, "diamond-9.9.9-linux-armv5te.tar.gz", "armel",
                "libc6-dev-armel-cross", "2.36-8cross1", "2.36-9+deb12u15", "2.36-9+deb12u14")
    main_archive = set(matching(["archive=main"]))
    for arch in ["amd64", *arches]:
        folder = os.path.join(built, "build-static" if arch == "amd64" else f"build-{arch}-static")
        # The static download of the architecture, as the release's record has it.
        (name,) = [d["file"] for d in record["downloads"] if d["kind"] == "static" and d["architecture"] == arch]
        archive = os.path.join(folder, name)
        name = os.path.basename(archive)
        same_bytes(archive, os.path.join(scratch, "one", "diamond", "build", "release", name))
        root = os.path.join(scratch, f"root-{arch}")
        os.makedirs(root)
        quiet("tar", "-xzf", archive, "-C", root, "--strip-components=1")
        # How the table says its programs run here: natively, under their
        # own loader (which a static program needs not), or under qemu.
        (runs,) = matching([f"debian={arch}"], "run")
        emulator = shutil.which(runs) if runs.startswith("qemu-") else ""
        if runs.startswith("qemu-") and not emulator:
            raise Failed(f"{runs}, which runs the {arch} programs here, is not installed (qemu-user)")
        if not emulator:
            drawn = subprocess.run(["/diamond"], input=b"5\n", capture_output=True,
                                   preexec_fn=lambda: (os.chroot(root), os.chdir("/"))).stdout
        else:
            # Its own C library hidden: the cross toolchain's folders, where
            # this machine has them, each under an empty tmpfs.
            hidden = [f"/usr/{output('dpkg-architecture', f'-a{arch}', '-qDEB_HOST_GNU_TYPE').strip()}",
                      f"/usr/lib/{output('dpkg-architecture', f'-a{arch}', '-qDEB_HOST_MULTIARCH').strip()}"]
            drawn = subprocess.run(["unshare", "--mount", "python3", ".ci/for_shell.py", "hidden",
                                    *[folder for folder in hidden if os.path.isdir(folder)], "--", emulator,
                                    os.path.join(root, "diamond")], input=b"5\n", capture_output=True).stdout
        if drawn != expected:
            raise Failed(f"{name}, with no C library: {drawn!r}")
        # The C library that the link put in, as its map says, of the version
        # that the SBOM names.
        found = re.search(r"^(/[^ ()\n]*/libc\.a)", open(os.path.join(folder, "diamond.map")).read(), re.M)
        if not found:
            raise Failed(f"{name}: its link map names no libc.a")
        libc = found.group(1)
        if libc.startswith(os.path.join(unpacked, arch, "root") + "/"):
            deb = glob.glob(os.path.join(unpacked, arch, f"libc6-dev_*_{arch}.deb"))[0]
            owner, embedded = f"libc6-dev:{arch}", output("dpkg-deb", "-W", "--showformat=${Version}", deb)
        else:
            owner = output("dpkg", "-S", os.path.realpath(libc)).split()[0].rstrip(",").rstrip(":")
            embedded = output("dpkg-query", "-W", "-f", "${Version}", owner)
        runtimes = open(os.path.join(folder, "runtimes", "runtimes.txt")).read()
        if not re.search(rf"^glibc\|.*\|{re.escape(owner.split(':')[0])}\|{re.escape(embedded)}\|", runtimes, re.M):
            raise Failed(f"{name} embeds {owner} {embedded}, which its licence file and the SBOM do not name")
        # Every architecture of the main archive embeds Debian's own C library
        # of the native build's version, installed or unpacked by
        # install-tools, or, where its archive lacks that version, its own
        # newest, unpacked; the ports, the cross toolchain's.
        if arch == "amd64" or arch in main_archive:
            newest = None
            if f"libc6-dev:{arch}={native}" in absent:
                policy = output("apt-cache", "policy", f"libc6-dev:{arch}")
                newest = re.search(r"^  Candidate: (\S+)$", policy, re.M).group(1)
            libc_fault(name, arch, owner, embedded, native, newest)
        print(f"   {name}: glibc of {owner} {embedded}")
    print("   every static program draws where no C library is installed")


def main(scratch, chroots="", *arches):
    if scratch == "failed-build":
        failed_build(chroots, doc_command("release"))
        return
    one, two = os.path.join(scratch, "one", "diamond"), os.path.join(scratch, "two", "elsewhere")
    command = doc_command("release")
    # The Windows tests' Wine server, which they leave running, in a prefix of this check's own.
    os.environ["WINEPREFIX"] = os.path.join(scratch, "wine")
    if shutil.which("wineserver"):
        atexit.register(subprocess.run, ["wineserver", "-k"], stderr=subprocess.DEVNULL)
    failed_build(scratch, command)

    # Both made with CI's own settings, as a maintainer configures theirs first.
    # Of one commit, though the checkout gets another while the first is made.
    logs, head = {}, quiet("git", "rev-parse", "HEAD").strip()
    for clone, umask, how in ((one, -1, ""), (two, 0o002, " under umask 0002")):
        quiet("git", "clone", "-q", ".", clone)
        quiet("git", "-C", clone, "checkout", "-q", head)
        quiet("cmake", "-S", clone, "-B", os.path.join(clone, "build"), *options())
        logs[clone] = quiet("bash", "-c", command, cwd=clone, umask=umask, why=f"the release failed{how}")
    for line in re.findall(r"release: each build.s time: .*", logs[one]):
        print(f"   {line}")
    release = f"diamond-{version_of(os.path.join(one, 'build'))}"
    version = release[len("diamond-"):]
    built = os.path.join(one, "build", "release-builds", release)
    # Each build of the release skipped only what .ci/skips allows its kind.
    kinds = {"build-amd64": "plain", "build-static": "static", "build-windows": "windows"}
    for folder in sorted(glob.glob(os.path.join(built, "build-*/"))):
        build = os.path.basename(folder.rstrip("/"))
        only_expected_skips(folder.rstrip("/"), kinds.get(build, "cross"))

    folder, other = os.path.join(one, "build", "release"), os.path.join(two, "build", "release")
    same_releases(folder, other)
    differing_refused(folder, other, scratch)
    sums = open(os.path.join(folder, "SHA256SUMS")).read()
    listed = []
    for line in sums.splitlines():
        total, download = line.split("  ", 1)
        if hashlib.sha256(open(os.path.join(folder, download), "rb").read()).hexdigest() != total:
            raise Failed(f"{download} does not match its sum in SHA256SUMS")
        listed.append(download)
    # Every file of the release but SHA256SUMS is a download that it sums
    # (the release is not signed yet).
    files = sorted(file for file in os.listdir(folder) if file != "SHA256SUMS")
    if listed != files:
        raise Failed("SHA256SUMS does not list the release's files")
    # Exactly the downloads of CI's own list, each of the kind and
    # architecture that its record gives and that it says itself.
    if sorted(arches) != sorted(set(ARCHITECTURES) - {"amd64"}):
        raise Failed(f"the release is made for {' '.join(sorted(arches))} besides amd64, not CI's own list of "
                     f"architectures: {' '.join(sorted(ARCHITECTURES))}")
    kinds = {f"{release}.tar.gz": ("source", None), f"{release}-win64.zip": ("windows", None),
             f"{release}.spdx.json": ("sbom", None), f"{release}.release.json": None}
    for arch, (linux, rpm) in ARCHITECTURES.items():
        kinds[f"diamond_{version}_{arch}.deb"] = ("deb", arch)
        kinds[f"{release}-linux-{linux}.tar.gz"] = ("static", arch)
        if rpm:
            kinds[f"{release}-1.{linux}.rpm"] = ("rpm", arch)
    if files != sorted(kinds):
        raise Failed(f"the release holds {', '.join(sorted(set(files) - set(kinds))) or 'nothing more'} beyond CI's "
                     f"list, and lacks {', '.join(sorted(set(kinds) - set(files))) or 'nothing of it'}")
    # The release's record names every download but itself, by its kind and
    # architecture, and the settings it was made with.
    record = json.load(open(os.path.join(folder, f"{release}.release.json")))
    recorded = {d["file"]: (d["kind"], d["architecture"]) for d in record["downloads"]}
    for file, kind in kinds.items():
        if recorded.get(file) != kind:
            raise Failed(f"the release's record has {file} as {recorded.get(file)}, not {kind}")
    for file, kind in kinds.items():
        path = os.path.join(folder, file)
        said = (output("dpkg-deb", "-f", path, "Architecture").strip() if file.endswith(".deb") else
                output("rpm", "-qp", "--nosignature", "--qf", "%{ARCH}", path).strip() if file.endswith(".rpm")
                else None)
        wanted = kind[1] if file.endswith(".deb") else ARCHITECTURES[kind[1]][0] if file.endswith(".rpm") else None
        if said != wanted:
            raise Failed(f"{file} says it is of the architecture {said}, not {wanted}")
    if record["commit"] != quiet("git", "-C", one, "rev-parse", "HEAD").strip() or \
            {name: entry["value"] for name, entry in record["settings"].items()} != dict(SETTINGS):
        raise Failed("the release's record does not name the commit and settings that it was made with")
    print(f"   {len(files)} downloads, the same from two folders")
    names_settings(folder, os.path.join(one, "build", "release-facts.json"))
    held = names_held(folder, SETTINGS["DIAMOND_REPOSITORY"])
    print(f"   the README inside each of {held} downloads names only what it holds, or the repository's")
    readme_refused(folder, SETTINGS["DIAMOND_REPOSITORY"])
    settings_refused(folder, os.path.join(one, "build", "release-facts.json"), scratch)
    if "release: made with the placeholders" in logs[one]:
        raise Failed("the release says it has placeholders")
    print("   every download names the maintainer and addresses that the release was given")

    # The SBOM agrees with the downloads and with dpkg (sbom_agrees in diamond_ci.downloads
    # says how); pyspdxtools, of Debian testing's chroot (Debian 12 has no
    # SPDX tool), finds it valid SPDX 2.3.
    sbom = os.path.join(folder, f"{release}.spdx.json")
    unpacked = cache_value(os.path.join(one, "build"), "DIAMOND_UNPACKED_LIBC")
    sbom_agrees(sbom, folder, unpacked)
    sbom_refused(sbom, folder, unpacked, scratch)
    forky = os.path.join(chroots, "forky")
    if not os.path.isfile(os.path.join(forky, "usr", "bin", "pyspdxtools")):
        raise Failed("no pyspdxtools in the chroot of forky: bash .ci/run install-tools makes it")
    inside = os.path.join(forky, "tmp", os.path.basename(scratch))
    os.makedirs(inside)
    atexit.register(shutil.rmtree, inside, ignore_errors=True)
    shutil.copy(sbom, inside)
    quiet("/usr/bin/pyspdxtools", "-i", f"/tmp/{os.path.basename(scratch)}/{release}.spdx.json",
          preexec_fn=lambda: (os.chroot(forky), os.chdir("/")), why=f"pyspdxtools finds {release}.spdx.json no valid SPDX")
    print("   the SBOM agrees with the downloads and dpkg, and is valid SPDX")
    static_programs(scratch, built, record, arches, unpacked, chroots)
    judged_all("check:release_check")


if __name__ == "__main__":
    check(main)
