"""The checks of a release's downloads, each read as users get it: what
settings they name, and their SBOM against them and against dpkg. Each
download's kind is the one its release's record gives it.

Archives, packages and the gzipped files in them are opened, down to the
last file, by libarchive's bsdtar; an .rpm's header is read too, as it lies
in the file, uncompressed."""

import gzip
import hashlib
import json
import os
import re
import subprocess
import tarfile
import tempfile

from .architectures import matching
from .process import TOP, Failed, output


# Where each setting must be named, as (kind of download, member's suffix):
# the files that name it of each kind of download. "header" is an .rpm's.
NAMED = {
    "DIAMOND_MAINTAINER": [
        ("deb", "control"), ("deb", "/copyright"), ("deb", "/changelog.gz"),
        ("rpm", "header"), ("static", "/LICENSE.glibc.txt"), ("record", ".release.json"),
    ],
    "DIAMOND_DOWNLOAD_URL": [("deb", "/copyright"), ("sbom", ".spdx.json"), ("record", ".release.json"),
                             ("static", "/README.md"), ("windows", "/README.md"), ("rpm", "/README.md")],
    "DIAMOND_REPOSITORY": [("static", "/README.md"), ("windows", "/README.md"), ("rpm", "/README.md"),
                           ("record", ".release.json")],
    "DIAMOND_HOMEPAGE": [("deb", "control"), ("rpm", "header"), ("sbom", ".spdx.json"), ("record", ".release.json")],
}


# What libarchive opens as an archive, which bsdtar unpacks.
ARCHIVES = (".tar.gz", ".tar.xz", ".tar.zst", ".tar", ".zip", ".deb", ".rpm")


def unpack(data):
    """The files of an archive in bytes, as bsdtar unpacks them: (path, bytes)."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["bsdtar", "-xf", "-", "-C", folder], input=data, capture_output=True, check=True)
        for root, _, files in os.walk(folder):
            for file in sorted(files):
                path = os.path.join(root, file)
                if not os.path.islink(path):
                    yield os.path.relpath(path, folder), open(path, "rb").read()


def members(name, data):
    """The files within the file NAME of bytes DATA, as (path, bytes), opened
    as deep as they go: an archive or package gives its files, not itself,
    and an .rpm its header too, as it lies in the file; a gzipped file its
    contents, under its own name."""
    if name.endswith(ARCHIVES):
        inner = [(f"{name}/header", data)] if name.endswith(".rpm") else []
        inner += [(f"{name}/{path}", content) for path, content in unpack(data)]
    elif name.endswith(".gz"):
        yield name, gzip.decompress(data)
        return
    else:
        yield name, data
        return
    for path, content in inner:
        yield from members(path, content)


def names_settings(folder, facts_file):
    """Every file of every download names the release's settings, never a
    default that the release was given another value for; and the files that
    name the maintainer and the download folder name the ones given.
    FACTS_FILE is the release-facts.json of the build folder that made the
    release, which names each setting's default; each download's kind is its
    record's. """
    settings = json.load(open(facts_file))["settings"]
    (record,) = [file for file in os.listdir(folder) if file.endswith(".release.json")]
    kinds = {d["file"]: d["kind"] for d in json.load(open(os.path.join(folder, record)))["downloads"]}
    kinds[record] = "record"
    faults = []
    for download in sorted(os.listdir(folder)):
        if download.startswith("SHA256SUMS") or download.endswith(".asc"):
            continue
        kind = kinds.get(download)
        if kind is None:
            faults.append(f"{download} is in the release, but its record does not name it")
            continue
        files = dict(members(download, open(os.path.join(folder, download), "rb").read()))
        for setting, entry in settings.items():
            value, default = entry["value"].encode(), entry["default"].encode()
            # The source tarball is the project's own words, which declare the
            # defaults; every other download names the settings alone, the
            # README inside it too.
            if default and value != default:
                faults += [f"{path} names {setting}'s default, {entry['default']}, not {entry['value']}"
                           for path, content in files.items() if default in content and kind != "source"]
            for named_kind, suffix in NAMED.get(setting, []):
                if named_kind == kind:
                    wanted = [path for path in files if path.endswith(suffix)]
                    if not wanted:
                        faults.append(f"{download} has no file ending {suffix}, which names {setting}")
                    faults += [f"{path} does not name {setting}, {entry['value']}"
                               for path in wanted if value not in files[path]]
    # Each field of a package that holds one setting, read where it belongs,
    # holds that one.
    fields = {"deb": [("Maintainer", "DIAMOND_MAINTAINER"), ("Homepage", "DIAMOND_HOMEPAGE")],
              "rpm": [("PACKAGER", "DIAMOND_MAINTAINER"), ("URL", "DIAMOND_HOMEPAGE")]}
    for download in sorted(kinds):
        for field, setting in fields.get(kinds[download], []):
            path = os.path.join(folder, download)
            said = (output("dpkg-deb", "-f", path, field) if kinds[download] == "deb"
                    else output("rpm", "-qp", "--nosignature", "--qf", f"%{{{field}}}", path)).strip()
            if said != settings[setting]["value"]:
                faults.append(f"{download}'s {field} is {said!r}, not {setting}, {settings[setting]['value']}")
    if faults:
        raise Failed("\n".join(faults + ["a download names a maintainer or address that the release was not given"]))


def readme_faults(download, files, tracked, released, repository):
    """What the README inside a download names that the download does not
    hold: a file of the source tree, named in backticks, that is neither
    within the download nor a file of the release beside it, unless it is
    named as in the repository, by its address. FILES are the download's
    (members), TRACKED what git tracks, RELEASED the release folder's files."""
    faults = []
    for path, content in files.items():
        if not path.endswith("/README.md"):
            continue
        text = " ".join(content.decode().split())
        for name in sorted(set(re.findall(r"`([^`\s]+)`", text))):
            held = any(inner.endswith(f"/{name}") for inner in files)
            if name in tracked and not held and name not in released and \
                    not re.search(rf"`{re.escape(name)}` in {re.escape(repository)}\b", text):
                faults.append(f"{path} names {name}, which {download} does not hold, and not as in {repository}")
    return faults


def names_held(folder, repository):
    """The README inside each download names only what that download holds,
    or names it in the repository at its address."""
    tracked = set(output("git", "-C", TOP, "ls-files").split())
    released = set(os.listdir(folder))
    faults, read = [], 0
    for download in sorted(released):
        if download.endswith(ARCHIVES) and not download.endswith(".deb"):
            files = dict(members(download, open(os.path.join(folder, download), "rb").read()))
            read += any(path.endswith("/README.md") for path in files)
            faults += readme_faults(download, files, tracked, released, repository)
    if not read:
        faults.append(f"no download in {folder} holds a README.md")
    if faults:
        raise Failed("\n".join(faults + ["a download's README names a file that it does not hold"]))
    return read


# What the SBOM must say, written here apart from the tables that it is
# written from (packaging/runtimes.json, packaging/fedora/sonames.json), so
# that a wrong table fails: each runtime's licence, as SPDX names it, and the
# Debian source package that it is built from; which runtimes each kind of
# download carries; and the Fedora package that provides each soname that an
# .rpm requires.
RUNTIMES = {
    "glibc": ("LGPL-2.1-or-later", r"glibc"),
    "gcc-runtime": ("GPL-3.0-or-later WITH GCC-exception-3.1", r"gcc-[0-9]+"),
    "mingw-w64": ("ZPL-2.1 AND MIT AND BSD-3-Clause AND LicenseRef-mingw-w64", r"mingw-w64"),
}
CARRIED = {"static": ["gcc-runtime", "glibc"], "windows": ["gcc-runtime", "mingw-w64"]}
FEDORA_PACKAGES = {"libc.so.6": "glibc", "libm.so.6": "glibc", "libgcc_s.so.1": "libgcc",
                   "libstdc++.so.6": "libstdc++"}


def fedora_package(soname):
    """Fedora's package of a soname; every dynamic loader is glibc's."""
    return "glibc" if re.fullmatch(r"ld(64|-linux[-\w]*)\.so\.\d+", soname) else FEDORA_PACKAGES[soname]


def sbom_agrees(sbom, folder, unpacked):
    """The release's SBOM read against the downloads themselves and against
    dpkg, apart from what wrote it; UNPACKED is the folder of C libraries
    that install-tools unpacks.

    - it names every download with its sum in SHA256SUMS, but itself and the
      record, which names its sum, and its namespace names the commit;
    - each static download CONTAINS the runtimes of packaging/runtimes.json, of
      its own architecture only, and no other download contains any;
    - each runtime's package version, source (or, for a cross toolchain's
      package, the source of its Built-Using that the table names) and licence
      are what dpkg says of the package, installed or unpacked into
      UNPACKED by install-tools;
    - each licence file inside a static download names the package, version
      and source that the SBOM gives that download's runtime, and the C
      library's offers its source, as the LGPL's section 6(c) asks;
    - each .deb and .rpm DEPENDS_ON what its own fields say, of its own
      architecture: a .deb's Depends, an .rpm's required sonames by the package
      that provides each; no other download depends on anything."""
    try:
        agrees(sbom, folder, unpacked)
    except AssertionError as fault:
        raise Failed(f"   {fault}\nthe SBOM does not agree with the downloads")


def agrees(sbom, folder, unpacked):
    document = json.load(open(sbom))
    debian_of = dict(zip(matching([], "linux"), matching([], "debian")))
    ids = {p["SPDXID"]: p for p in document["packages"]}
    # The project's own licence, its one text in LICENSES/.
    (licence,) = [name[:-len(".txt")] for name in os.listdir(os.path.join(TOP, "LICENSES")) if name.endswith(".txt")]

    named = {p["packageFileName"]: p["checksums"][0]["checksumValue"] for p in document["packages"]
             if "packageFileName" in p}
    (record,) = [file for file in os.listdir(folder) if file.endswith(".release.json")]
    facts = json.load(open(os.path.join(folder, record)))
    recorded = {d["file"]: d for d in facts["downloads"]}
    # Its namespace is of this commit alone, so that no two commits' SBOMs share one.
    assert document["documentNamespace"].endswith(f"-{facts['commit']}"), document["documentNamespace"]
    summed = dict(reversed(line.split("  ")) for line in open(f"{folder}/SHA256SUMS").read().splitlines())
    del summed[os.path.basename(sbom)], summed[record]
    assert named == summed, sorted(set(named.items()) ^ set(summed.items()))
    assert recorded[os.path.basename(sbom)]["sha256"] == \
        hashlib.sha256(open(sbom, "rb").read()).hexdigest(), \
        "the record's sum of the SBOM is not its own"

    def related(name, kind):
        return [ids[r["relatedSpdxElement"]] for r in document["relationships"]
                if r["relationshipType"] == kind and ids[r["spdxElementId"]]["name"] == name]

    def named_element(name):
        return next(p for p in document["packages"] if p.get("packageFileName") == name)

    def arch_of(element):
        return re.search(r"\?arch=([^&]+)", element["externalRefs"][0]["referenceLocator"]).group(1)

    for name in named:
        path = f"{folder}/{name}"
        kind = recorded[name]["kind"]
        # The download's own Debian architecture, as it says it, or as the
        # record says it of a static program.
        if kind == "deb":
            arch = output("dpkg-deb", "-f", path, "Architecture").strip()
        elif kind == "rpm":
            arch = debian_of[output("rpm", "-qp", "--qf", "%{ARCH}", path)]
        elif kind == "static":
            arch = recorded[name]["architecture"]
        else:
            # The zip's runtimes are those of the x86-64 cross toolchain.
            arch = "amd64"
        packaged = arch if kind in ("deb", "rpm", "static") else None
        assert recorded[name]["architecture"] == packaged, (name, "recorded of", recorded[name]["architecture"])
        contains = related(name, "CONTAINS")
        static = kind in ("static", "windows")
        runtimes = CARRIED.get(kind, [])
        assert sorted(e["name"] for e in contains) == (sorted(runtimes) if static else []), (name, contains)
        for element in contains:
            assert arch_of(element) in (arch, "all"), (name, "contains", element["SPDXID"], "of", arch_of(element))
        # Its concluded licence needs every part's: AND, where OR would let one alone suffice.
        concluded = " AND ".join([licence] + [e["licenseConcluded"] for e in contains])
        assert named_element(name)["licenseConcluded"] == concluded, (name, named_element(name)["licenseConcluded"])
        # What it depends on, by its own fields.
        wanted = set()
        if kind == "deb":
            wanted = {re.match(r"\s*([^\s(:|]+)", clause).group(1)
                      for clause in output("dpkg-deb", "-f", path, "Depends").split(",") if clause.strip()}
        elif kind == "rpm":
            for line in output("rpm", "-qp", "--requires", path).splitlines():
                soname = re.match(r"([^\s(]+\.so[^\s(]*)\(", line)
                if soname:
                    wanted.add(fedora_package(soname.group(1)))
        depends = related(name, "DEPENDS_ON")
        assert {e["name"] for e in depends} == wanted, (name, "depends on", [e["name"] for e in depends], wanted)
        assert kind not in ("deb", "rpm") or depends, (name, "depends on nothing")
        # An .rpm's are named by rpm's own name of the architecture.
        own = output("rpm", "-qp", "--qf", "%{ARCH}", path) if kind == "rpm" else arch
        for element in depends:
            assert arch_of(element) == own, (name, "depends on", element["SPDXID"], "of", arch_of(element))

    for p in document["packages"]:
        if "sourceInfo" not in p:
            continue
        binary, source = (r["referenceLocator"] for r in p["externalRefs"])
        package, arch = re.match(r"pkg:deb/debian/([^@]+)@[^?]+\?arch=([^&]+)", binary).groups()
        query = package if arch == "all" else f"{package}:{arch}"
        fields = "${Version}|${source:Package}|${source:Version}|${Built-Using}"
        asked = subprocess.run(["dpkg-query", "-W", "-f", fields, query], capture_output=True, text=True)
        if asked.returncode != 0:
            # Not installed, but unpacked from its .deb by install-tools.
            deb = f"{unpacked}/{arch}/{package}_{p['versionInfo']}_{arch}.deb"
            assert os.path.exists(deb), (package, p["versionInfo"], "neither installed nor unpacked")
            asked = subprocess.run(["dpkg-deb", "-W", f"--showformat={fields}", deb],
                                   capture_output=True, text=True, check=True)
        version, own, own_version, built_using = asked.stdout.split("|")
        licence, built_from = RUNTIMES[p["name"]]
        if not re.fullmatch(built_from, own):
            own, own_version = next((n, v) for n, v in re.findall(r"([^ ,]+) \(= ([^)]+)\)", built_using)
                                    if re.fullmatch(built_from, n))
        assert p["versionInfo"] == version, (package, p["versionInfo"], version)
        assert source.startswith(f"pkg:deb/debian/{own}@{own_version.replace('+', '%2B')}?"), (package, source)
        assert p["licenseDeclared"] == licence, (package, p["licenseDeclared"])
        assert f"source package {own} {own_version}" in p["sourceInfo"], (package, p["sourceInfo"])
        assert p["downloadLocation"] == f"https://snapshot.debian.org/package/{own}/{own_version}/", p["downloadLocation"]

    for r in document["relationships"]:
        if r["relationshipType"] != "CONTAINS":
            continue
        download, runtime = ids[r["spdxElementId"]], ids[r["relatedSpdxElement"]]
        if recorded[download["name"]]["kind"] != "static":
            continue
        with tarfile.open(f"{folder}/{download['name']}") as archive:
            top = download["name"][:-len(".tar.gz")]
            text = archive.extractfile(f"{top}/LICENSE.{runtime['name']}.txt").read().decode()
        first = text.split("\n", 1)[0]
        package, version, source, source_version = re.match(
            r"Debian's package (\S+) (\S+), built from its source package (\S+) (\S+)$", runtime["sourceInfo"]).groups()
        assert f"of Debian's package {package}:{arch_of(runtime)} {version} (source package {source} {source_version})" \
            in first, (download["name"], first)
        if runtime["name"] == "glibc":
            assert re.search(r"this is a written offer, valid for three years from \d{4}-\d\d-\d\d: diamond's "
                             r"maintainers, [^<]+ <[^>@]+@[^>]+>, give", text), (download["name"], "no offer of source")

