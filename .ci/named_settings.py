"""Every file of every download names the release's settings, never a default
that the release was given another value for; and the files that name the
maintainer and the download folder name the ones given.

    python3 .ci/named_settings.py RELEASE_FOLDER RELEASE_FACTS_JSON

RELEASE_FACTS_JSON is the release-facts.json of the build folder that made
the release, which names each setting's default; the kind of each download
is its record's.

Each download is read as users get it: archives, packages and the gzipped
files in them are opened, down to the last file. An .rpm's header is read as
it lies in the file, uncompressed; its payload through rpm2cpio."""

import gzip
import io
import json
import os
import subprocess
import sys
import tarfile
import zipfile

# Where each setting must be named, as (kind of download, member's suffix):
# the files that name it of each kind of download. "header" is an .rpm's.
NAMED = {
    "DIAMOND_MAINTAINER": [
        ("deb", "control"), ("deb", "/copyright"), ("deb", "/changelog.gz"),
        ("rpm", "header"), ("static", "/LICENSE.glibc.txt"), ("record", ".release.json"),
    ],
    "DIAMOND_DOWNLOAD_URL": [("deb", "/copyright"), ("sbom", ".spdx.json"), ("record", ".release.json")],
}
# The files that are the project's own words, not made of the settings: the
# source tarball, which declares the defaults, and the README, which names
# where the project itself publishes (the version test holds it to
# DIAMOND_DOWNLOAD_URL's default until there is such a place).
OWN_WORDS = ("/README.md",)


def own_words(kind, path):
    return kind == "source" or path.endswith(OWN_WORDS)


def ar_members(data):
    """The members of an ar archive, as a .deb is one."""
    assert data.startswith(b"!<arch>\n"), "not an ar archive"
    at = 8
    while at < len(data):
        name = data[at:at + 16].decode().strip().rstrip("/")
        size = int(data[at + 48:at + 58])
        yield name, data[at + 60:at + 60 + size]
        at += 60 + size + size % 2


def cpio_members(data):
    """The files of a cpio archive of the "newc" form, as rpm2cpio gives one."""
    at = 0
    while True:
        assert data[at:at + 6] in (b"070701", b"070702"), "not a newc cpio archive"
        size = int(data[at + 54:at + 62], 16)
        name_size = int(data[at + 94:at + 102], 16)
        name = data[at + 110:at + 110 + name_size - 1].decode()
        at = (at + 110 + name_size + 3) // 4 * 4
        if name == "TRAILER!!!":
            return
        yield name, data[at:at + size]
        at = (at + size + 3) // 4 * 4


def members(name, data):
    """The files within the file NAME of bytes DATA, as (path, bytes), opened
    as deep as they go: an archive or package gives its files, not itself;
    a gzipped file its contents, under its own name."""
    if name.endswith(".tar.gz"):
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            inner = [(f"{name}/{m.name}", archive.extractfile(m).read()) for m in archive if m.isfile()]
    elif name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            inner = [(f"{name}/{m}", archive.read(m)) for m in archive.namelist() if not m.endswith("/")]
    elif name.endswith(".deb"):
        inner = [(f"{name}/{m}", d) for m, d in ar_members(data)]
    elif name.endswith(".rpm"):
        payload = subprocess.run(["rpm2cpio", "-"], input=data, capture_output=True, check=True).stdout
        inner = [(f"{name}/header", data)] + [(f"{name}/{m}", d) for m, d in cpio_members(payload)]
    elif name.endswith(".gz"):
        yield name, gzip.decompress(data)
        return
    else:
        yield name, data
        return
    for path, content in inner:
        yield from members(path, content)


def main():
    folder, facts_file = sys.argv[1:]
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
            if default and value != default:
                faults += [f"{path} names {setting}'s default, {entry['default']}, not {entry['value']}"
                           for path, content in files.items() if default in content and not own_words(kind, path)]
            for named_kind, suffix in NAMED.get(setting, []):
                if named_kind == kind:
                    wanted = [path for path in files if path.endswith(suffix)]
                    if not wanted:
                        faults.append(f"{download} has no file ending {suffix}, which names {setting}")
                    faults += [f"{path} does not name {setting}, {entry['value']}"
                               for path in wanted if value not in files[path]]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
