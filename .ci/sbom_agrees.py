"""The release's SBOM read against the downloads themselves and against dpkg,
apart from what wrote it:

    python3 .ci/sbom_agrees.py SBOM RELEASE_FOLDER UNPACKED_LIBC

Each download's kind is the one that the release's record gives it.

- it names every download with its sum in SHA256SUMS, but itself and the
  record, which names its sum;
- each static download CONTAINS the runtimes of packaging/runtimes.json, of
  its own architecture only, and no other download contains any;
- each runtime's package version, source (or, for a cross toolchain's
  package, the source of its Built-Using that the table names) and licence
  are what dpkg says of the package, installed or unpacked into
  UNPACKED_LIBC by install-tools;
- each licence file inside a static download names the package, version
  and source that the SBOM gives that download's runtime, and the C
  library's offers its source, as the LGPL's section 6(c) asks;
- each .deb and .rpm DEPENDS_ON what its own fields say, of its own
  architecture: a .deb's Depends, an .rpm's required sonames by the package
  that provides each; no other download depends on anything."""

import json
import os
import re
import subprocess
import sys
import tarfile


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def main():
    sbom, folder, unpacked = sys.argv[1:]
    document = json.load(open(sbom))
    tables = json.load(open("packaging/runtimes.json"))
    runtimes_table = {r["name"]: r for kind in ("static", "windows") for r in tables[kind]}
    sonames = json.load(open("packaging/fedora/sonames.json"))["sonames"]
    debian_of = {a["linux"]: a["debian"] for a in json.load(open("packaging/architectures.json"))["architectures"]}
    ids = {p["SPDXID"]: p for p in document["packages"]}
    # The project's own licence, its one text in LICENSES/.
    (licence,) = [name[:-len(".txt")] for name in os.listdir("LICENSES") if name.endswith(".txt")]

    named = {p["packageFileName"]: p["checksums"][0]["checksumValue"] for p in document["packages"]
             if "packageFileName" in p}
    (record,) = [file for file in os.listdir(folder) if file.endswith(".release.json")]
    recorded = {d["file"]: d for d in json.load(open(os.path.join(folder, record)))["downloads"]}
    summed = dict(reversed(line.split("  ")) for line in open(f"{folder}/SHA256SUMS").read().splitlines())
    del summed[os.path.basename(sbom)], summed[record]
    assert named == summed, sorted(set(named.items()) ^ set(summed.items()))
    assert recorded[os.path.basename(sbom)]["sha256"] == \
        subprocess.run(["sha256sum", sbom], capture_output=True, text=True, check=True).stdout.split()[0], \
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
            arch = run("dpkg-deb", "-f", path, "Architecture").strip()
        elif kind == "rpm":
            arch = debian_of[run("rpm", "-qp", "--qf", "%{ARCH}", path)]
        elif kind == "static":
            arch = recorded[name]["architecture"]
        else:
            # The zip's runtimes are those of the x86-64 cross toolchain.
            arch = "amd64"
        packaged = arch if kind in ("deb", "rpm", "static") else None
        assert recorded[name]["architecture"] == packaged, (name, "recorded of", recorded[name]["architecture"])
        contains = related(name, "CONTAINS")
        static = kind in ("static", "windows")
        runtimes = [r["name"] for r in tables["windows" if kind == "windows" else "static"]]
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
                      for clause in run("dpkg-deb", "-f", path, "Depends").split(",") if clause.strip()}
        elif kind == "rpm":
            for line in run("rpm", "-qp", "--requires", path).splitlines():
                soname = re.match(r"([^\s(]+\.so[^\s(]*)\(", line)
                if soname:
                    wanted.add(sonames[soname.group(1)])
        depends = related(name, "DEPENDS_ON")
        assert {e["name"] for e in depends} == wanted, (name, "depends on", [e["name"] for e in depends], wanted)
        assert kind not in ("deb", "rpm") or depends, (name, "depends on nothing")
        # An .rpm's are named by rpm's own name of the architecture.
        own = run("rpm", "-qp", "--qf", "%{ARCH}", path) if kind == "rpm" else arch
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
            assert os.path.exists(deb), (package, "neither installed nor unpacked")
            asked = subprocess.run(["dpkg-deb", "-W", f"--showformat={fields}", deb],
                                   capture_output=True, text=True, check=True)
        version, own, own_version, built_using = asked.stdout.split("|")
        wanted = runtimes_table[p["name"]]
        if not re.fullmatch(wanted["source"], own):
            own, own_version = next((n, v) for n, v in re.findall(r"([^ ,]+) \(= ([^)]+)\)", built_using)
                                    if re.fullmatch(wanted["source"], n))
        assert p["versionInfo"] == version, (package, p["versionInfo"], version)
        assert source.startswith(f"pkg:deb/debian/{own}@{own_version.replace('+', '%2B')}?"), (package, source)
        assert p["licenseDeclared"] == wanted["licence"], (package, p["licenseDeclared"])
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
        assert f"of Debian's package {package} {version} (source package {source} {source_version})" in first, \
            (download["name"], first)
        if runtime["name"] == "glibc":
            assert re.search(r"this is a written offer, valid for three years from \d{4}-\d\d-\d\d: diamond's "
                             r"maintainers, [^<]+ <[^>@]+@[^>]+>, give", text), (download["name"], "no offer of source")


if __name__ == "__main__":
    main()
