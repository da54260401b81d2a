"""The release's SBOM, an SPDX 2.3 document in JSON, which the release writes
as OUTPUT/<NAME>.spdx.json beside the downloads, before its record and
SHA256SUMS sum it: write(OUTPUT, DOWNLOADS, FACTS, COMMIT), where each of
DOWNLOADS is (file, kind, architecture, the build folder that made it or
None), as record.py tells them, and FACTS the build folder's release facts.
It names each download, with its SHA-256 sum; each runtime linked into a static one
(from the runtimes/runtimes.txt of the build folder that made it), an
element of its own for each architecture, with its Debian package, version
and SPDX licence; and what each .deb and .rpm depends on, as the package's
own fields say it. The same commit gives the same bytes: dated by
SOURCE_DATE_EPOCH, its namespace made of the download address, the version
and the commit."""

import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The Fedora package that provides each soname an .rpm may require.
SONAMES = json.load(open(os.path.join(HERE, "fedora", "sonames.json")))["sonames"]
MINGW_LICENCE = {
    "licenseId": "LicenseRef-mingw-w64",
    "name": "The licences of the MinGW-w64 runtime's other parts",
    "extractedText": "The MinGW-w64 runtime's parts are under many licences (the Cygwin, David Gay, Lucent and Sun "
                     "notices, public domain, ISC and others besides ZPL-2.1, MIT and BSD-3-Clause), each in Debian's "
                     "copyright file of the runtime, which the zip holds as LICENSE.mingw-w64.txt.",
}


def spdx_id(text):
    return "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.]", "-", text)


def purl_version(version):
    """A purl's version is percent-encoded: a snapshot's "+" is "%2B"."""
    return version.replace("+", "%2B")


def distro():
    """The Debian release that the runtimes' packages are of, as purl's distro
    qualifier names it: the machine's that built the downloads."""
    fields = {}
    if os.path.exists("/etc/os-release"):
        for line in open("/etc/os-release"):
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    if fields.get("ID") and fields.get("VERSION_ID"):
        return f"&distro={fields['ID']}-{fields['VERSION_ID']}"
    return ""


def purl(kind, namespace, name, qualifiers):
    return {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
            "referenceLocator": f"pkg:{kind}/{namespace}{name}{qualifiers}"}


def runtime_element(fields, qualifier):
    name, title, spdx, package, version, source, source_version, arch = fields
    element = {
        "SPDXID": spdx_id(f"{name}-{package}-{version}-{arch}"),
        "name": name,
        "description": f"{title}, linked statically into diamond",
        "versionInfo": version,
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "primaryPackagePurpose": "LIBRARY",
        "licenseConcluded": spdx,
        "licenseDeclared": spdx,
        "copyrightText": "NOASSERTION",
    }
    if package != "NOASSERTION":
        element["downloadLocation"] = f"https://snapshot.debian.org/package/{source}/{source_version}/"
        # The binary package's, and its source's, which advisories name.
        element["sourceInfo"] = (f"Debian's package {package} {version}, "
                                 f"built from its source package {source} {source_version}")
        element["externalRefs"] = [
            purl("deb", "debian/", f"{package}@{purl_version(version)}", f"?arch={arch}{qualifier}"),
            purl("deb", "debian/", f"{source}@{purl_version(source_version)}", f"?arch=source{qualifier}"),
        ]
    return element


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def dependencies(path, kind):
    """What a .deb or an .rpm depends on, from its own fields: (kind, package,
    architecture, as the package says it)."""
    if kind == "deb":
        arch = run("dpkg-deb", "-f", path, "Architecture").strip()
        for clause in run("dpkg-deb", "-f", path, "Depends").split(","):
            if clause.strip():
                yield "deb", re.match(r"\s*([^\s(:|]+)", clause).group(1), arch, clause.strip()
    elif kind == "rpm":
        arch = run("rpm", "-qp", "--qf", "%{ARCH}", path)
        provided = {}
        for line in run("rpm", "-qp", "--requires", path).splitlines():
            soname = re.match(r"([^\s(]+\.so[^\s(]*)\(", line)
            if soname:
                soname = soname.group(1)
                if soname not in SONAMES:
                    sys.exit(f"sbom: {os.path.basename(path)} requires {soname}, which packaging/fedora/sonames.json "
                             "names no package for")
                provided.setdefault(SONAMES[soname], []).append(soname)
        for package, sonames in sorted(provided.items()):
            yield "rpm", package, arch, ", ".join(sorted(set(sonames)))


def write(output, downloads, facts, commit, sums):
    """Writes the SBOM of the downloads, each of its SHA-256 sum in sums;
    its file's name."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        sys.exit("sbom: SOURCE_DATE_EPOCH is not set")
    project, name, version = facts["project"], facts["name"], facts["version"]
    download_url = facts["settings"]["DIAMOND_DOWNLOAD_URL"]["value"]
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))
    # LICENSE's copyright, and who holds it, who supplies the downloads and
    # makes this; the project's licence, as SPDX names it: as configure read
    # them (cmake/modules/PackageTexts.cmake).
    copyright, holder = facts["values"]["DIAMOND_COPYRIGHT"], facts["values"]["DIAMOND_COPYRIGHT_HOLDER"]
    licence = facts["values"]["DIAMOND_LICENCE"]
    qualifier = distro()
    packages, runtimes, depended, relationships = [], {}, {}, []
    mingw = False
    for download, kind, _, made in sorted(downloads):
        path = os.path.join(output, download)
        total = sums[download]
        element_id = spdx_id(download)
        purpose = {"source": "SOURCE", "deb": "INSTALL", "rpm": "INSTALL"}.get(kind, "ARCHIVE")
        # What the build folder that made it linked in.
        lines = []
        if made and os.path.exists(os.path.join(made, "runtimes", "runtimes.txt")):
            lines = open(os.path.join(made, "runtimes", "runtimes.txt")).read().splitlines()
        relationships.append(("SPDXRef-DOCUMENT", "DESCRIBES", element_id))
        concluded = licence
        for line in lines:
            runtime = runtime_element(line.split("|"), qualifier)
            concluded += f" AND {runtime['licenseConcluded']}"
            mingw = mingw or "LicenseRef-mingw-w64" in runtime["licenseConcluded"]
            runtimes.setdefault(runtime["SPDXID"], runtime)
            relationships.append((element_id, "CONTAINS", runtime["SPDXID"]))
        element = {
            "SPDXID": element_id,
            "name": download,
            "packageFileName": download,
            "versionInfo": version,
            "supplier": f"Organization: {holder}",
            "downloadLocation": f"{download_url}/{download}",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": total}],
            "externalRefs": [purl("generic", project, f"@{purl_version(version)}", f"?checksum=sha256:{total}")],
            "primaryPackagePurpose": purpose,
            "licenseConcluded": concluded,
            "licenseDeclared": licence,
            "copyrightText": f"Copyright (c) {copyright}",
        }
        # The project's home page, but none while it is still its placeholder.
        if not facts["settings"]["DIAMOND_HOMEPAGE"]["placeholder"]:
            element["homepage"] = facts["settings"]["DIAMOND_HOMEPAGE"]["value"]
        packages.append(element)
        # What a dynamically linked package needs of its system, an element
        # for each package of each architecture.
        for system_kind, package, arch, said in dependencies(path, kind):
            depended_id = spdx_id(f"{system_kind}-{package}-{arch}")
            system, vendor, supplier = (("Debian", "debian", "Debian") if system_kind == "deb"
                                        else ("Fedora", "fedora", "Fedora Project"))
            element = depended.setdefault(depended_id, {
                "SPDXID": depended_id,
                "name": package,
                "description": f"What the {system_kind} packages of {arch} depend on, as {system} ships it",
                "supplier": f"Organization: {supplier}",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "primaryPackagePurpose": "LIBRARY",
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": "NOASSERTION",
                "copyrightText": "NOASSERTION",
                "externalRefs": [purl(system_kind, f"{vendor}/", package, f"?arch={arch}")],
            })
            element.setdefault("comment", f"{download}: {said}")
            relationships.append((element_id, "DEPENDS_ON", depended_id))
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": f"{download_url}/spdx/{name}-{commit}",
        "creationInfo": {
            "created": created,
            "creators": [f"Organization: {holder}", f"Tool: diamond-release-{version}"],
        },
    }
    if mingw:
        document["hasExtractedLicensingInfos"] = [MINGW_LICENCE]
    document["packages"] = packages + list(runtimes.values()) + sorted(depended.values(), key=lambda e: e["SPDXID"])
    document["relationships"] = [{"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
                                 for a, kind, b in relationships]
    with open(os.path.join(output, f"{name}.spdx.json"), "w") as sbom:
        json.dump(document, sbom, indent=2)
        sbom.write("\n")
    print(f"-- sbom: {name}.spdx.json names {len(downloads)} downloads")
    return f"{name}.spdx.json"
