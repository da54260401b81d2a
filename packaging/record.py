"""The release's record: what a release was made from and with, which the
release writes into its folder as <name>.release.json, and which every later
step reads (sign, recipes, CI's checks), never the build folder as it is by
then. It holds the build folder's release facts as configure wrote them
(release-facts.json: the project, the version, the name of the downloads,
the release settings and what the recipes are filled in with besides), the
commit and its time, and each download with its kind, its architecture and
its SHA-256 sum. The SBOM is a download of it, so the SBOM never names the
record; SHA256SUMS lists both. The record holds no path of the machine: the
same commit gives the same bytes from any folder.

A download's kind is one of these, as the release takes it from the plan
of builds in architectures.json (a build's) or makes it itself:

    source    the tarball
    deb, rpm  a package of the architecture
    static    the static program's archive of the architecture
    windows   the zip for 64-bit Windows
    sbom      the SBOM"""

import hashlib
import json
import os
import re

SUFFIX = ".release.json"


class Unfit(Exception):
    """A release folder that is not as its record says, or has no record."""


def sha256(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def write(folder, facts, commit, epoch, downloads, sums=None):
    """Writes the record of the downloads in folder, each a (file, kind,
    architecture or None), then SHA256SUMS of them and of the record, each
    download's sum taken from sums where it is there, so that none is
    computed twice. Returns the record's file name."""
    sums = dict(sums or {})
    for file, _, _ in downloads:
        if file not in sums:
            sums[file] = sha256(os.path.join(folder, file))
    # Each setting's value, and whether it was a placeholder; its default is
    # no fact of the release, and would name example.invalid in every one.
    settings = {setting: {"value": entry["value"], "placeholder": entry["placeholder"]}
                for setting, entry in facts["settings"].items()}
    record = dict(facts, settings=settings, commit=commit, source_date_epoch=int(epoch), downloads=[
        {"file": file, "kind": kind, "architecture": arch, "sha256": sums[file]} for file, kind, arch in sorted(downloads)])
    name = record_file(facts)
    with open(os.path.join(folder, name), "w") as out:
        json.dump(record, out, indent=2, sort_keys=True)
        out.write("\n")
    sums[name] = sha256(os.path.join(folder, name))
    with open(os.path.join(folder, "SHA256SUMS"), "w") as listed:
        for file in sorted([d["file"] for d in record["downloads"]] + [name]):
            listed.write(f"{sums[file]}  {file}\n")
    return name


def read(folder):
    """The record of the release folder, which must hold exactly one."""
    if not os.path.isdir(folder):
        raise Unfit(f"{folder} is not a release folder (cmake --build build --target release makes one)")
    found = sorted(file for file in os.listdir(folder) if file.endswith(SUFFIX))
    if len(found) != 1:
        raise Unfit(f"{folder} holds {'no' if not found else len(found)} record{'s' if found else ''} of a release "
                    f"(*{SUFFIX}), where a release holds one: make it again with cmake --build build --target release")
    try:
        with open(os.path.join(folder, found[0])) as text:
            record = json.load(text)
        lacking = [key for key in ("name", "version", "commit", "settings", "values", "downloads") if key not in record]
        lacking += [key for d in record["downloads"] for key in ("file", "kind", "architecture", "sha256")
                    if key not in d]
        if lacking:
            raise KeyError(", ".join(sorted(set(lacking))))
    except (ValueError, KeyError, TypeError, AttributeError) as fault:
        raise Unfit(f"{os.path.join(folder, found[0])} is no record of a release ({fault})")
    if record_file(record) != found[0]:
        raise Unfit(f"{found[0]} is the record of {record['name']}, not of the release it is named for")
    return record


def record_file(record):
    """The record's file name, of the release (or its facts) that it is of."""
    return f"{record['name']}{SUFFIX}"


def placeholders(record):
    """The release settings that the release was made with at a placeholder."""
    return [name for name, setting in sorted(record["settings"].items()) if setting["placeholder"]]


def refuse_placeholders(record, who):
    """Refuses to publish a release made with a placeholder, naming each."""
    named = placeholders(record)
    if named:
        raise Unfit(f"{record['name']} was made with the placeholder{'s' if len(named) > 1 else ''} of "
                    f"{', '.join(named)}: configure the real value of each (RELEASING.md, \"The release settings\"), "
                    f"and release again before the {who}")


def values(record):
    """What a recipe is filled in with: every release setting by its own
    name, and the values that configure made of the project."""
    return dict(record["values"], **{name: setting["value"] for name, setting in record["settings"].items()})


def downloads(record, kind=None):
    """The record's downloads, or those of one kind."""
    return [d for d in record["downloads"] if kind is None or d["kind"] == kind]


def check_folder(folder, record, besides=()):
    """The folder is whole as its record says: every download that it names
    is there with its sum, SHA256SUMS sums exactly those and the record, and
    nothing else is there but the files named besides."""
    listed = {d["file"]: d["sha256"] for d in record["downloads"]}
    for file, total in sorted(listed.items()):
        path = os.path.join(folder, file)
        if not os.path.isfile(path):
            raise Unfit(f"{folder} lacks {file}, which its record names")
        if sha256(path) != total:
            raise Unfit(f"{file} is not the download that the record of {record['name']} names: its sum differs")
    listed[record_file(record)] = sha256(os.path.join(folder, record_file(record)))
    sums = os.path.join(folder, "SHA256SUMS")
    if not os.path.isfile(sums):
        raise Unfit(f"{folder} is not a finished release: it has no SHA256SUMS "
                    "(cmake --build build --target release makes one)")
    summed = {}
    for line in open(sums).read().splitlines():
        entry = re.fullmatch(r"([0-9a-f]{64})  ([^/]+)", line)
        if not entry:
            raise Unfit(f"{sums} has a line that is no sum of a download: {line}")
        summed[entry.group(2)] = entry.group(1)
    for file in sorted(set(summed) | set(listed)):
        if file not in listed:
            raise Unfit(f"SHA256SUMS lists {file}, which the record of {record['name']} does not name")
        if file not in summed:
            raise Unfit(f"SHA256SUMS does not list {file}")
        if summed[file] != listed[file]:
            raise Unfit(f"{file} does not match its sum in SHA256SUMS")
    for file in sorted(os.listdir(folder)):
        if file not in listed and file not in besides and file != "SHA256SUMS":
            raise Unfit(f"{folder} holds {file}, which SHA256SUMS does not list")
