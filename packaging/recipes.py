"""Writes each distribution family's recipe for a signed release, whole, into
the recipes folder. A family is a folder of packaging/ with a recipe.json:
its "files" name each file or folder of the recipe and the source beside
recipe.json that it is filled in from; its "key", where that family's tools
look for the release's key. A source's @NAME@, as every template of the
project names a value, is filled in from the release folder's own record
(record.py): every release setting and value of configure by the name of
its variable there, never from the build folder as it is now; or with what
only the signed release gives: DIAMOND_KEY_FINGERPRINT, its key's primary,
and DIAMOND_TARBALL_SHA256, the tarball's sum. A release made with a placeholder setting is
refused, as signing refuses it. A failure is one line, and leaves no
recipe. The recipes folder is the maintainer's to edit: beside it, the sums
of what was written into it, so that one changed since (a file edited,
added or removed) is moved aside to a name that is said, never replaced."""

import hashlib
import json
import os
import re
import shutil
import sys

import record as records
import signing


class Refused(Exception):
    pass


def fill(source, values):
    def value(match):
        if match.group(1) not in values:
            raise Refused(f"{source} names @{match.group(1)}@, which is no recipe value")
        return values[match.group(1)]
    with open(source, encoding="utf-8", newline="") as text:
        return re.sub(r"@([A-Za-z_0-9]+)@", value, text.read())


def write(target, text, executable=False):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8", newline="") as out:
        out.write(text)
    os.chmod(target, 0o755 if executable else 0o644)


def family_files(family, recipe):
    """Each source file of a family's recipe, and the file it is written as."""
    for written, source in recipe["files"].items():
        path = os.path.join(family, source)
        if os.path.isdir(path):
            for folder, _, files in os.walk(path):
                for file in sorted(files):
                    inner = os.path.relpath(os.path.join(folder, file), path)
                    yield os.path.join(path, inner), os.path.join(written, inner)
        else:
            yield path, written


def write_recipes(release, recipes, source, gpg, written):
    record = records.read(release)
    name = record["name"]
    records.refuse_placeholders(record, "recipes")
    for file in signing.signed_files(name):
        if not os.path.exists(os.path.join(release, file)):
            raise Refused(f"{release} is not a signed release: it has no {file} (the sign target signs one)")
    if not gpg:
        raise Refused("gpg is not installed (Debian's package gpg)")
    key = os.path.join(release, "signing-key.asc")
    fingerprint = signing.primary_of(gpg, key)
    if not fingerprint:
        raise Refused(f"{key} is not one public key")
    # The tarball as the record sums it, which the signature covers.
    records.check_folder(release, record, besides=signing.signed_files(name))
    # The key that the recipes name for their users is the one that the
    # release's own source names.
    named = signing.release_key_of(gpg, release, name)
    if fingerprint != named:
        raise Refused(f"{key} is {fingerprint}, not the release key {named} that the release's own source names: "
                      "sign it with that key")
    (tarball,) = records.downloads(record, "source")
    values = dict(records.values(record), DIAMOND_KEY_FINGERPRINT=fingerprint, DIAMOND_TARBALL_SHA256=tarball["sha256"])

    families = sorted(entry for entry in os.listdir(os.path.join(source, "packaging"))
                      if os.path.exists(os.path.join(source, "packaging", entry, "recipe.json")))
    for family in families:
        folder = os.path.join(source, "packaging", family)
        recipe = json.load(open(os.path.join(folder, "recipe.json")))
        for path, target in family_files(folder, recipe):
            write(os.path.join(written, target), fill(path, values), os.access(path, os.X_OK))
        target = os.path.join(written, recipe["key"].replace("@DIAMOND_KEY_FINGERPRINT@", fingerprint))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(key, target)
        os.chmod(target, 0o644)
    kept = keep_edited(recipes)
    shutil.rmtree(recipes, ignore_errors=True)
    os.rename(written, recipes)
    open(f"{recipes}.sha256", "w").write(sums_of(recipes))
    moved = f"; the earlier recipes, changed since they were written, moved aside to {kept}" if kept else ""
    return f"for {release}, signed by {fingerprint}, in {recipes}: {', '.join(families)}{moved}"


def sums_of(folder):
    """Each file of the folder and its SHA-256 sum, as sha256sum lists them."""
    found = sorted(os.path.relpath(os.path.join(at, file), folder) for at, _, files in os.walk(folder) for file in files)
    return "".join(f"{hashlib.sha256(open(os.path.join(folder, file), 'rb').read()).hexdigest()}  {file}\n"
                   for file in found)


def keep_edited(recipes):
    """Moves an earlier recipes folder aside where it is not what was
    written into it, or nothing says what was: the folder it now is, or None."""
    if not os.path.exists(recipes):
        return None
    record = f"{recipes}.sha256"
    if os.path.isfile(record) and os.path.isdir(recipes) and open(record).read() == sums_of(recipes):
        return None
    number = 1
    while os.path.lexists(f"{recipes}.kept-{number}"):
        number += 1
    os.rename(recipes, f"{recipes}.kept-{number}")
    return f"{recipes}.kept-{number}"


def main(release, recipes, source, gpg=None):
    """Writes the recipes, or says in a line why not; the status of the
    recipes target. gpg is the one on the PATH unless named, "" for none."""
    gpg = shutil.which("gpg") or "" if gpg is None else gpg
    written = f"{recipes}.new"
    shutil.rmtree(written, ignore_errors=True)
    try:
        print(f"-- recipes: {write_recipes(release, recipes, source, gpg, written)}")
        return 0
    except (Refused, records.Unfit, signing.Refused) as refusal:
        shutil.rmtree(written, ignore_errors=True)
        print(f"recipes: {refusal}", file=sys.stderr)
        print("no recipes written", file=sys.stderr)
        return 1
