"""Signs a finished release folder as it stands, making nothing again, with
the key whose full fingerprint the release setting DIAMOND_SIGNING_KEY names,
from the keyring that GNUPGHOME names, and no other than the release key that
the release's own source names: its RELEASING.md's "Fingerprint:" line, held
to the signing-key.asc beside it; a release whose source names none yet is
refused, for its users could not check its key. What the release is,
it reads from the folder's own record (record.py), never from the build
folder as it is now. Signing publishes: it refuses a release that its record
says was made with a placeholder setting, naming every such setting in one
line. It checks that the folder is whole as its record says and the key fit
to sign, then writes beside the downloads a
detached, ASCII-armoured signature of the source tarball and of SHA256SUMS
(which covers every download through its sum), and the public key, exported
minimal. Any failure is one line, and leaves the folder as it was, naming
any signature in it that no longer verifies.

gpg's answers are read as records: its colon listing, a line a key part, and
its --status-fd lines."""

import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

import record as records

# What signing signs: the tarball, and SHA256SUMS, which sums every download.
def signed_targets(name):
    return [f"{name}.tar.gz", "SHA256SUMS"]


# Each one's signature, as signing writes it: detached, armoured.
def signature_of(target):
    return f"{target}.asc"


# What signing writes beside the downloads, which SHA256SUMS does not list.
def signed_files(name):
    return [signature_of(target) for target in signed_targets(name)] + ["signing-key.asc"]


class Refused(Exception):
    pass


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class Part:
    """A primary key (sec) or subkey (ssb) of gpg's colon listing, with the
    fingerprint and keygrip of the lines that follow it."""

    def __init__(self, fields):
        self.kind, self.validity = fields[0], fields[1]
        self.bits, self.algorithm = int(fields[2] or 0), fields[3]
        self.created = int(fields[5] or 0)
        self.expires = int(fields[6] or 0)
        self.capabilities = fields[11] if len(fields) > 11 else ""
        self.curve = fields[16] if len(fields) > 16 else ""
        self.fingerprint = self.keygrip = ""


def parts(listing):
    found = []
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] in ("sec", "ssb", "pub", "sub"):
            found.append(Part(fields))
        elif fields[0] == "fpr" and found and not found[-1].fingerprint:
            found[-1].fingerprint = fields[9]
        elif fields[0] == "grp" and found and not found[-1].keygrip:
            found[-1].keygrip = fields[9]
    return found


def primary_of(gpg, key_file):
    """The primary fingerprint of the public key in key_file."""
    listing = run(gpg, "--batch", "--with-colons", "--show-keys", key_file).stdout
    primaries = [p for p in parts(listing) if p.kind == "pub"]
    return primaries[0].fingerprint if len(primaries) == 1 else None


def fingerprint_line(text, where):
    """The release key's fingerprint on a RELEASING.md's "Fingerprint:"
    line, or None while it says "none yet"."""
    for line in text.splitlines():
        if line.startswith("Fingerprint: "):
            named = line[len("Fingerprint: "):].strip("`")
            return None if named == "none yet" else named.upper()
    raise Refused(f"{where} has no \"Fingerprint:\" line, which names the release key")


def named_release_key(source):
    """The release key that the checkout's RELEASING.md names, or None."""
    releasing = os.path.join(source, "RELEASING.md")
    return fingerprint_line(open(releasing, encoding="utf-8").read(), releasing)


def release_key_of(gpg, release, name):
    """The release key that the release's own source tarball names, its
    RELEASING.md's line and its signing-key.asc, which must agree; refused
    where it names none, as before the first release key was made."""
    tarball = f"{name}.tar.gz"
    with tarfile.open(os.path.join(release, tarball)) as source:
        def read(path):
            try:
                member = source.extractfile(f"{name}/{path}")
            except KeyError:
                return None
            return member.read() if member else None
        releasing, key_file = read("RELEASING.md"), read("signing-key.asc")
    if releasing is None:
        raise Refused(f"{tarball}, the release's source, holds no RELEASING.md, which names the release key")
    named = fingerprint_line(releasing.decode("utf-8"), f"{tarball}'s RELEASING.md")
    if named is None and key_file is None:
        raise Refused(f'{tarball}, the release\'s source, names no release key: its RELEASING.md says '
                      '"Fingerprint: none yet", and it holds no signing-key.asc, so its users could not check the '
                      'key. Make and commit the key as RELEASING.md\'s "The release key" tells, raise the version, '
                      'and release again')
    committed = None
    if key_file is not None:
        with tempfile.TemporaryDirectory() as folder:
            listed = os.path.join(folder, "signing-key.asc")
            open(listed, "wb").write(key_file)
            committed = primary_of(gpg, listed)
    if committed != named:
        raise Refused(f"{tarball}'s RELEASING.md names the release key {named or 'none yet'}, but its "
                      f"signing-key.asc is {committed or 'none'}: commit the two together, and release again")
    return named


def stale_signatures(gpg, release, name, work):
    """The signatures of an earlier signing in the folder that no longer
    verify with its signing-key.asc, as where a download changed since."""
    gpgv = shutil.which("gpgv")
    key = os.path.join(release, "signing-key.asc")
    if not gpgv or not os.path.exists(key):
        return []
    os.makedirs(work, exist_ok=True)
    keyring = os.path.join(work, "stale-check.gpg")
    dearmored = run(gpg, "--batch", "--yes", "--dearmor", "--output", keyring, key).returncode == 0
    stale = []
    for target in signed_targets(name):
        signature = os.path.join(release, signature_of(target))
        if os.path.exists(signature):
            verified = run(gpgv, "--keyring", keyring, signature, os.path.join(release, target)).returncode == 0
            if not (dearmored and verified):
                stale.append(signature_of(target))
    return stale


def refuse_invalid(what, part, key):
    if part.validity == "e":
        raise Refused(f"{what} has expired: extend it with gpg --quick-set-expire {key} <when> (and its subkeys "
                      f"with gpg --quick-set-expire {key} <when> '*'), then sign")
    if part.validity == "r":
        raise Refused(f"{what} has been revoked")


def kind_of(what, part, key):
    """What the key that signs is, where it is fit to make the release's
    signatures."""
    refuse_invalid(what, part, key)
    if part.algorithm == "22" and part.curve == "ed25519":
        return "Ed25519"
    if part.algorithm == "1" and part.bits >= 3072:
        return f"RSA {part.bits}"
    raise Refused(f"{what} is neither Ed25519 nor RSA of 3072 bits or more "
                  f"(algorithm {part.algorithm}, {part.bits} bits)")


def gpg_folder(gpg, name):
    """A folder of gpg's, as the gpgconf beside it lists it, or ""."""
    gpgconf = os.path.join(os.path.dirname(gpg), "gpgconf")
    gpgconf = gpgconf if os.path.exists(gpgconf) else shutil.which("gpgconf")
    return run(gpgconf, "--list-dirs", name).stdout.strip() if gpgconf else ""


def libexec(gpg):
    """Where gpg keeps its helpers, gpg-preset-passphrase among them, which
    are not on the PATH."""
    return gpg_folder(gpg, "libexecdir") or "/usr/lib/gnupg"


def keyring_folder(gpg):
    """The folder whose keyring gpg reads, as a refusal names it: GNUPGHOME,
    or where it is unset, gpg's own default."""
    if os.environ.get("GNUPGHOME"):
        return f"GNUPGHOME ({os.environ['GNUPGHOME']})"
    return f"{gpg_folder(gpg, 'homedir') or '~/.gnupg'}, gpg's own, for GNUPGHOME is not set"


def signing_part(found):
    """The part of the key that gpg signs with: the newest valid subkey
    that can sign, or else the primary; or None."""
    able = [p for p in found if p.validity not in ("e", "r") and "s" in p.capabilities]
    subkeys = [p for p in able if p.kind == "ssb"]
    return max(subkeys, key=lambda p: p.created) if subkeys else next(iter(able), None)


def sign(gpg, release, record, key, source, work):
    name = record["name"]
    if not gpg:
        raise Refused("gpg is not installed (Debian's package gpg)")
    records.refuse_placeholders(record, "sign target")
    if not key:
        named = named_release_key(source)
        raise Refused("DIAMOND_SIGNING_KEY is not set: " + (
            f"give the release key that RELEASING.md names, as -DDIAMOND_SIGNING_KEY={named}" if named else
            'give the full fingerprint of the primary key, as gpg --list-keys shows it under "pub"'))
    if not re.fullmatch(r"[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64}", key):
        raise Refused(f'DIAMOND_SIGNING_KEY must be the full fingerprint of the primary key, as gpg --list-keys '
                      f'shows it under "pub", not "{key}"')
    key = key.upper()
    # A subkey's fingerprint is told as such first, before it is taken for
    # another key than the release key.
    listed = run(gpg, "--batch", "--with-colons", "--fixed-list-mode", "--with-keygrip", "--list-secret-keys", key)
    found = parts(listed.stdout)
    held = listed.returncode == 0 and found and found[0].kind == "sec"
    if held and found[0].fingerprint != key:
        raise Refused(f"{key} is a subkey's fingerprint: name its primary key, {found[0].fingerprint}, "
                      "which signs with its signing subkey")
    release_key = named_release_key(source)
    if release_key and key != release_key:
        raise Refused(f"{key} is not the release key, {release_key}, which RELEASING.md and signing-key.asc name")
    records.check_folder(release, record, besides=signed_files(name))

    # The key: there, and able to sign as a whole.
    if not held:
        raise Refused(f"no secret key {key} in the keyring of {keyring_folder(gpg)}")
    primary = found[0]
    refuse_invalid(f"the key {key}", primary, key)
    if "S" not in primary.capabilities:
        signing = [p for p in found[1:] if "s" in p.capabilities]
        if signing and all(p.validity == "e" for p in signing):
            newest = max(signing, key=lambda p: p.created)
            expired = time.strftime("%Y-%m-%d", time.gmtime(newest.expires))
            raise Refused(f"the signing subkey {newest.fingerprint} of {key} expired on {expired}: extend it with "
                          f"gpg --quick-set-expire {key} <when> {newest.fingerprint}, then sign")
        raise Refused(f"the key {key} cannot sign: neither it nor a subkey of it that is valid can")
    # Fit before its passphrase is asked for: the part that will sign.
    chosen = signing_part(found)
    if chosen is None:
        raise Refused(f"the key {key} cannot sign: neither it nor a subkey of it that is valid can")
    chosen_what = f"the key {key}" if chosen is primary else f"the signing subkey {chosen.fingerprint} of {key}"
    kind_of(chosen_what, chosen, key)
    source_key = release_key_of(gpg, release, name)
    if key != source_key:
        raise Refused(f"{key} is not the release key, {source_key}, which the release's own RELEASING.md and "
                      "signing-key.asc name")

    # Each file is made apart first and moved beside the downloads only when
    # all three are. gpg signs with the key's newest valid signing subkey, or
    # the primary where it has none; which one signed, its SIG_CREATED line
    # says, and that key must be fit too. A key with a passphrase is asked
    # for it by gpg-agent, at the terminal that GPG_TTY names.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    if not os.environ.get("GPG_TTY"):
        terminal = subprocess.run(["tty"], stdin=sys.stdin, capture_output=True, text=True)
        if terminal.returncode == 0:
            os.environ["GPG_TTY"] = terminal.stdout.strip()
    signer = ""
    for target in signed_targets(name):
        made = run(gpg, "--batch", "--yes", "--status-fd", "1", "--armor", "--detach-sign", "--local-user", key,
                   "--output", os.path.join(work, signature_of(target)), os.path.join(release, target))
        status = [line.split() for line in made.stdout.splitlines() if line.startswith("[GNUPG:] ")]
        if made.returncode != 0:
            # gpg-agent's code of the error, GPG_ERR_CANCELED (99) in its low
            # 16 bits, where the pinentry was cancelled.
            codes = [int(s[-1]) for s in status if len(s) > 3 and s[1] in ("ERROR", "FAILURE") and s[-1].isdigit()]
            if any(code & 0xFFFF == 99 for code in codes):
                raise Refused(f"the passphrase of the key {key} was asked for, and its pinentry was cancelled: "
                              "sign again, and give it")
            # GPG_ERR_BAD_PASSPHRASE (11): pinentry asked, and was answered wrong.
            if any(code & 0xFFFF == 11 for code in codes):
                raise Refused(f"the passphrase given for {chosen_what} was wrong: nothing in {release} changed, "
                              "so sign again, and give the right one")
            asked = any(s[1] in ("PINENTRY_LAUNCHED", "NEED_PASSPHRASE") for s in status if len(s) > 1)
            if asked or re.search(r"Inappropriate ioctl|batchmode|[Pp]inentry", made.stderr):
                preset = os.path.join(libexec(gpg), "gpg-preset-passphrase")
                named = f" --preset {chosen.keygrip}, the keygrip of the key that signs" if chosen.keygrip \
                    else " --preset <keygrip>"
                raise Refused(f"the key {key} needs its passphrase, and gpg could not ask for it: run at a terminal "
                              "(GPG_TTY), or cache it in gpg-agent first: allow-preset-passphrase in its "
                              f"gpg-agent.conf, then {preset}{named}")
            error = "; ".join(made.stderr.strip().splitlines())
            raise Refused(f"gpg could not sign {target} with {key}: {error}")
        created = [s for s in status if len(s) > 1 and s[1] == "SIG_CREATED"]
        signer = created[-1][-1] if created else ""
    if not signer:
        raise Refused("gpg said no key that signed")
    part = next((p for p in found if p.fingerprint == signer), None)
    if part is None:
        raise Refused(f"gpg signed with {signer}, which is no part of {key}")
    what = f"the key {key}" if signer == key else f"the signing subkey {signer} of {key}"
    kind = kind_of(what, part, key)
    # The primary and its subkeys, so that the signatures verify with this file alone.
    exported = subprocess.run([gpg, "--batch", "--armor", "--export-options", "export-minimal", "--export", key],
                              capture_output=True)
    if exported.returncode != 0 or not exported.stdout:
        raise Refused(f"gpg could not export the public key {key}")
    with open(os.path.join(work, "signing-key.asc"), "wb") as out:
        out.write(exported.stdout)
    # Signing again, as a whole release may be, replaces what an earlier
    # signing wrote, which is said.
    earlier = [file for file in signed_files(name) if os.path.exists(os.path.join(release, file))]
    for file in signed_files(name):
        os.replace(os.path.join(work, file), os.path.join(release, file))
    shutil.rmtree(work, ignore_errors=True)
    replaced = f", in place of an earlier signing's {', '.join(earlier)}" if earlier else ""
    return f"{release} signed by {what} ({kind}): {', '.join(signed_files(name))}{replaced}"


def main(release, key, source, gpg=None):
    """Signs the release folder with the key, or says in a line why not and
    leaves it as it was; the status of the sign target. gpg is the one on the
    PATH unless named, "" for none."""
    gpg = shutil.which("gpg") or "" if gpg is None else gpg
    work = os.path.join(os.path.dirname(os.path.abspath(release)), "sign-work")
    name = None
    try:
        record = records.read(release)
        name = record["name"]
        print(f"-- sign: {sign(gpg, release, record, key, source, work)}")
        return 0
    except (Refused, records.Unfit) as refusal:
        stale = stale_signatures(gpg, release, name, work) if gpg and name else []
        shutil.rmtree(work, ignore_errors=True)
        print(f"sign: {refusal}", file=sys.stderr)
        if stale:
            print(f"sign: {' and '.join(stale)} in {release}, of an earlier signing, no longer verifies: "
                  "sign again once the release is whole", file=sys.stderr)
        print("the release is not signed", file=sys.stderr)
        return 1
