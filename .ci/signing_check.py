"""The sign target, with throwaway keys in a GNUPGHOME of this check's own, on
a release folder of the source tarball, its record and SHA256SUMS: each of
its refusals, a signed folder verified as the README verifies one, each
fault refused by gpgv, sqv and sha256sum; and the recipes target on it, which
fills them in from the release's record, not from the build folder as it is
by then.

    python3 .ci/signing_check.py SCRATCH"""

import atexit
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

# Nothing written into the checkout: no compiled module beside this one.
sys.dont_write_bytecode = True
from diamond_ci.builds import version_of  # noqa: E402
from diamond_ci.process import Failed, doc_command, fail, quiet, run, run_within  # noqa: E402
from diamond_ci.releases import (SETTINGS, change_byte, fingerprints, name_key, new_key,  # noqa: E402
    options, release_folder, sign_as, unsigned)
from diamond_ci.process import check as checked  # noqa: E402
from diamond_ci.faults import judge, judge_check, judged_all  # noqa: E402

gpg = shutil.which("gpg") or ""


class Check:
    def __init__(self, scratch):
        self.scratch = scratch
        self.clone = os.path.join(scratch, "clone")
        self.build = os.path.join(self.clone, "build")
        self.folder = unsigned(scratch, *options())
        self.release = f"diamond-{version_of(self.build)}"
        self.refusal = ""

    @staticmethod
    def signature(file):
        """The signature that signing writes of a file, as the README names it."""
        return f"{file}.asc"

    @property
    def signed(self):
        """What signing writes beside the downloads, and SHA256SUMS does not list."""
        return [self.signature(f"{self.release}.tar.gz"), self.signature("SHA256SUMS"), "signing-key.asc"]

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def names(self, key, exported=None):
        """The release folder made anew, of a commit that names the key as
        the release key, as each release that is signed must be (name_key)."""
        name_key(self.clone, key, exported)
        self.folder = release_folder(self.clone, *options())
        self.release = f"diamond-{version_of(self.build)}"

    def sign(self, gpg_path, key, source=None, folder=None):
        """The sign command as the sign target runs it, with gpg gpg_path and
        the key, in the checkout given or the clone, on the folder given or
        the release's."""
        return ("python3", os.path.join(self.clone, "packaging", "release.py"), "sign", folder or self.folder,
                f"--key={key}", "--source", source or self.clone, "--gpg", gpg_path)

    def target(self, name):
        return ("cmake", "--build", self.build, "--target", name)

    def configure(self, *settings):
        quiet("cmake", "-S", self.clone, "-B", self.build, *settings)

    def contents(self):
        """The release folder's files and their sums."""
        return sorted((os.path.relpath(os.path.join(folder, file), self.folder),
                       hashlib.sha256(open(os.path.join(folder, file), "rb").read()).hexdigest())
                      for folder, _, files in os.walk(self.folder) for file in files)

    def build_files(self):
        return {os.path.join(folder, file) for folder, folders, files in os.walk(self.build)
                for file in files + folders}

    def refused(self, row, command, known=None, **options):
        """A refusal, the row of the table of planted faults so named, judged
        by its one verdict (diamond_ci.faults): the command ends with the
        row's status and says its message, its names filled in from known,
        the release folder's and release's among them; and leaves the
        release folder byte for byte as it was, and all of the build
        folder's."""
        before, contents = self.build_files(), self.contents()
        done = run_within(60, *command, **options)
        self.refusal = done.stdout
        kept = self.contents() == contents and before <= self.build_files()
        judge(row, done.returncode, done.stdout, kept, folder=self.folder, release=self.release, **(known or {}))

    def faulty(self, row, change, key, known=None):
        """The refusal of the row for the release folder with the change
        made, as signing with the key refuses it; the folder whole again
        after."""
        kept = {file: open(self.path(file), "rb").read() for file in os.listdir(self.folder)}
        change()
        self.refused(row, self.sign(gpg, key), known)
        for file in os.listdir(self.folder):
            os.remove(self.path(file))
        for file, data in kept.items():
            open(self.path(file), "wb").write(data)

    def change_sum(self, folder=None):
        """The first sum of SHA256SUMS made another, its first digit the next."""
        sums = os.path.join(folder or self.folder, "SHA256SUMS")
        text = open(sums).read()
        digits = "0123456789abcdef"
        open(sums, "w").write(digits[(digits.index(text[0]) + 1) % 16] + text[1:])

    def signers(self):
        """Which key made each signature of the folder, as gpgv reports it
        with the folder's signing-key.asc alone, and of which primary."""
        keyring = os.path.join(self.scratch, "signer.gpg")
        quiet(gpg, "--batch", "--yes", "--dearmor", "--output", keyring, self.path("signing-key.asc"))
        found = []
        for file in ("SHA256SUMS", f"{self.release}.tar.gz"):
            status = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, self.path(self.signature(file)),
                                     self.path(file)], capture_output=True, text=True).stdout
            found += [(fields[2], fields[-1]) for fields in map(str.split, status.splitlines())
                      if len(fields) > 2 and fields[1] == "VALIDSIG"]
        return found

    def signed_by(self, key, signer=None):
        """Signed by the subkey that gpg chooses, named by the primary key,
        and verified by sqv and gpgv with signing-key.asc alone: the
        signatures must show the key as their primary and, where given, the
        signer as the key that made them."""
        quiet(*self.sign(gpg, key))
        for file in ("SHA256SUMS", f"{self.release}.tar.gz"):
            if run("sqv", "--keyring", self.path("signing-key.asc"), self.path(self.signature(file)),
                   self.path(file)).returncode != 0:
                fail(f"sqv refused {self.signature(file)} with signing-key.asc alone")
        expected = [(signer or key, key)] * 2
        if self.signers() != expected:
            fail(f"the signatures were made by {self.signers()}, not {signer or key} of {key}")
        for file in self.signed:
            os.remove(self.path(file))


def refusals(check, keys):
    """Each refusal of the sign command, for a key or a folder unfit."""
    key = keys["release"]
    check.refused("sign-no-gpg", check.sign("", key))
    # Once RELEASING.md names the release key, no other signs.
    releasing = os.path.join(check.clone, "RELEASING.md")
    text = open(releasing).read()
    if "\nFingerprint: none yet\n" not in text:
        fail("RELEASING.md has no line \"Fingerprint: none yet\", which this check names a key on")
    open(releasing, "w").write(text.replace("\nFingerprint: none yet\n", f"\nFingerprint: {keys['other']}\n"))
    check.refused("sign-not-release-key", check.sign(gpg, key), dict(key=key, named=keys["other"]))
    # No key given: the one that RELEASING.md names, where it names one.
    check.refused("sign-no-key-given-named", check.sign(gpg, ""), dict(named=keys["other"]))
    # A subkey's fingerprint is told as such, not as another key than the
    # release key, once RELEASING.md names one.
    layered = keys["layered"]
    subkey = fingerprints(layered)[1]
    check.refused("sign-subkey-fingerprint", check.sign(gpg, subkey), dict(key=layered, subkey=subkey))
    open(releasing, "w").write(text.replace("\nFingerprint: none yet\n", "\n"))
    check.refused("sign-no-fingerprint-line", check.sign(gpg, key), dict(releasing=releasing))
    open(releasing, "w").write(text)
    check.refused("sign-no-key-given", check.sign(gpg, ""))
    check.refused("sign-short-key-id", check.sign(gpg, key[-16:]), dict(short=key[-16:]))
    absent = "0123456789ABCDEF0123456789ABCDEF01234567"
    check.refused("sign-absent-key", check.sign(gpg, absent), dict(key=absent, home=os.environ["GNUPGHOME"]))
    # Without GNUPGHOME, gpg's own folder is named, as gpgconf gives it.
    home = os.path.join(check.scratch, "home")
    os.makedirs(home)
    unset = {name: value for name, value in os.environ.items() if name != "GNUPGHOME"}
    check.refused("sign-absent-key-own-home", check.sign(gpg, absent), dict(key=absent, home=home),
                  env=dict(unset, HOME=home))
    run("gpgconf", "--kill", "gpg-agent", env=dict(unset, HOME=home))
    check.refused("sign-expired-key", check.sign(gpg, keys["expired"]), dict(key=keys["expired"]))
    check.refused("sign-revoked-key", check.sign(gpg, keys["revoked"]), dict(key=keys["revoked"]))
    check.refused("sign-certifying-key", check.sign(gpg, keys["certifies"]), dict(key=keys["certifies"]))
    subkey = fingerprints(keys["expired-subkey"])[1]
    check.refused("sign-expired-subkey", check.sign(gpg, keys["expired-subkey"]),
                  dict(key=keys["expired-subkey"], subkey=subkey))
    for row, unfit in (("sign-weak-key", "weak"), ("sign-dsa-key", "dsa"), ("sign-elgamal-key", "elgamal"),
                       ("sign-dsa-subkey", "dsa-subkey")):
        check.refused(row, check.sign(gpg, keys[unfit]), dict(key=keys[unfit]))
    folder_unfit(check, key)
    no_release_key(check, keys)


def folder_unfit(check, key):
    """Each way that a release folder can be unfit, of its record and
    SHA256SUMS, refused before anything is signed."""
    absent = os.path.join(check.scratch, "absent")
    check.refused("sign-folder-absent", check.sign(gpg, key, folder=absent), dict(absent=absent))
    record = check.path(f"{check.release}.release.json")
    tarball = check.path(f"{check.release}.tar.gz")
    sums = check.path("SHA256SUMS")
    facts = json.load(open(record))

    def another_name():
        json.dump(dict(facts, name="diamond-0.0.0"), open(record, "w"))

    def without_tarball_line():
        lines = open(sums).readlines()
        open(sums, "w").writelines(line for line in lines if not line.endswith(f"  {check.release}.tar.gz\n"))
    for row, change in (
            ("sign-folder-lacks-download", lambda: os.remove(tarball)),
            ("sign-folder-stray-file", lambda: open(check.path("stray"), "w").close()),
            ("sign-folder-sum-differs", check.change_sum),
            ("sign-folder-no-record", lambda: os.remove(record)),
            ("sign-folder-record-broken", lambda: open(record, "w").write("{")),
            ("sign-folder-record-of-another", another_name),
            ("sign-folder-download-changed", lambda: open(tarball, "ab").write(b"\n")),
            ("sign-folder-no-sums", lambda: os.remove(sums)),
            ("sign-folder-sums-line-broken", lambda: open(sums, "a").write("a line of nothing\n")),
            ("sign-folder-sums-stranger", lambda: open(sums, "a").write(f"{'0' * 64}  stranger.tar.gz\n")),
            ("sign-folder-sums-lack-download", without_tarball_line)):
        check.faulty(row, change, key)


def gpg_unfit(check, key):
    """What gpg can do wrong, as a stand-in for it does it
    (.ci/stand-in-gpg.py): each refused, and the folder left as it was."""
    stand_in = os.path.abspath(".ci/stand-in-gpg.py")
    for row, fault in (("sign-gpg-fails", "sign"), ("sign-gpg-names-no-signer", "unsaid"),
                       ("sign-gpg-names-a-stranger", "stranger"), ("sign-gpg-cannot-export", "export")):
        check.refused(row, check.sign(stand_in, key), dict(key=key),
                      env=dict(os.environ, DIAMOND_CI_GPG=gpg, DIAMOND_CI_GPG_FAULT=fault))


def no_release_key(check, keys):
    """A release of a commit that names no release key yet is refused by
    signing, and, signed by hand, by the recipes; so is one whose
    RELEASING.md and signing-key.asc name two keys; and signing with another
    key than the one that the release names, whatever the checkout says."""
    key = keys["release"]
    check.refused("sign-no-release-key", check.sign(gpg, key))
    sign_as(key, check.path(f"{check.release}.tar.gz"))
    sign_as(key, check.path("SHA256SUMS"))
    quiet(gpg, "--batch", "--yes", "--armor", "--export-options", "export-minimal", "--output",
          check.path("signing-key.asc"), "--export", key)
    check.configure(f"-DDIAMOND_SIGNING_KEY={key}")
    check.refused("recipes-no-release-key", check.target("recipes"))
    for file in check.signed:
        os.remove(check.path(file))
    # Checked out apart, at the commit before, which names none.
    checkout = os.path.join(check.scratch, "checkout")
    quiet("git", "clone", "-q", check.clone, checkout)
    check.names(keys["other"])
    check.refused("sign-not-source-key", check.sign(gpg, key, checkout), dict(key=key, named=keys["other"]))
    check.names(key, exported=keys["other"])
    check.refused("sign-source-key-files-disagree", check.sign(gpg, key, checkout), dict(key=key, other=keys["other"]))
    # A release of a commit whose RELEASING.md has no "Fingerprint:" line,
    # and of one without RELEASING.md.
    releasing = os.path.join(check.clone, "RELEASING.md")
    for row, change in (("sign-source-no-fingerprint-line", lambda: open(releasing, "w").write(
            re.sub(r"\nFingerprint: .*\n", "\n", open(releasing).read()))),
                        ("sign-source-no-releasing", lambda: os.remove(releasing))):
        change()
        quiet("git", "-C", check.clone, "-c", "user.name=CI", "-c", "user.email=ci@diamond.test", "commit", "-q",
              "-am", f"A release for {row}")
        check.folder = release_folder(check.clone, *options())
        check.release = f"diamond-{version_of(check.build)}"
        check.refused(row, check.sign(gpg, key, checkout))
    quiet("git", "-C", check.clone, "reset", "-q", "--hard", "HEAD~2")
    check.folder = release_folder(check.clone, *options())
    check.release = f"diamond-{version_of(check.build)}"
    shutil.rmtree(checkout)


def passphrases(check, keys):
    """A pinentry cancelled, and one answered wrong, are each said so. With
    no terminal to ask at, a passphrase not cached is refused in a
    line that names the keygrip to cache it under; cached there, as
    gpg-preset-passphrase caches it, the key signs: for a layered key, with
    the signing subkey's. The agent starts again with its cache empty, which
    may hold passphrases given when the keys were made; each key has a
    passphrase of its own, for gpg-agent tries one cached for another."""
    conf = os.path.join(os.environ["GNUPGHOME"], "gpg-agent.conf")
    check.names(keys["locked"])
    # A pinentry that its user cancels is said to be cancelled.
    with open(conf, "w") as out:
        out.write(f"pinentry-program {os.path.join(os.getcwd(), '.ci', 'cancelling-pinentry.sh')}\n")
    run("gpgconf", "--kill", "gpg-agent")
    check.refused("sign-pinentry-cancelled", check.sign(gpg, keys["locked"]), dict(key=keys["locked"]))
    # A wrong passphrase is called wrong, by the part of the key that asked.
    with open(conf, "w") as out:
        out.write(f"pinentry-program {os.path.join(os.getcwd(), '.ci', 'wrong-pinentry.sh')}\n")
    run("gpgconf", "--kill", "gpg-agent")
    layered = keys["locked-layered"]
    check.refused("sign-wrong-passphrase", check.sign(gpg, keys["locked"]), dict(key=keys["locked"]))
    check.names(layered)
    check.refused("sign-wrong-passphrase-subkey", check.sign(gpg, layered),
                  dict(key=layered, subkey=fingerprints(layered)[-1]))
    with open(conf, "w") as out:
        out.write("allow-preset-passphrase\n")
    run("gpgconf", "--kill", "gpg-agent")
    for name, passphrase in (("locked-layered", "another"), ("locked", "secret")):
        locked = keys[name]
        if name == "locked":
            check.names(locked)
        check.refused("sign-passphrase-not-cached", check.sign(gpg, locked), dict(key=locked))
        keygrip = re.search(r"gpg-preset-passphrase --preset ([0-9A-F]*),", check.refusal).group(1)
        quiet("/usr/lib/gnupg/gpg-preset-passphrase", "--preset", "--passphrase", passphrase, keygrip)
        check.signed_by(locked, fingerprints(locked)[-1])


def recipes(check, key):
    """The recipes, written for the signed release, name it, its sum and the key."""
    written = os.path.join(check.build, "recipes")
    quiet(*check.target("recipes"))
    watch = open(os.path.join(written, "debian", "watch")).read()
    if not re.search(r"^  http.*/releases/ diamond-", watch, re.M):
        fail("the watch file names no download folder")
    # Each field of Debian's upstream metadata from the one setting it holds.
    metadata = open(os.path.join(written, "debian", "upstream", "metadata")).read().splitlines()
    for field, setting in (("Repository", "DIAMOND_REPOSITORY"), ("Contact", "DIAMOND_MAINTAINER")):
        if f"{field}: {SETTINGS[setting]}" not in metadata:
            fail(f"debian/upstream/metadata's {field} is not {setting}, {SETTINGS[setting]}")
    pkgbuild = open(os.path.join(written, "PKGBUILD")).read().splitlines()
    total = hashlib.sha256(open(check.path(f"{check.release}.tar.gz"), "rb").read()).hexdigest()
    if (f"pkgver={check.release[len('diamond-'):]}" not in pkgbuild or f"'{total}'" not in "\n".join(pkgbuild)
            or f"validpgpkeys=('{key}')" not in pkgbuild):
        fail("the PKGBUILD is not this release's")
    if open(os.path.join(written, "debian", "upstream", "signing-key.asc"), "rb").read() != \
            open(check.path("signing-key.asc"), "rb").read():
        fail("the Debian recipe lacks the key")
    for folder, _, files in os.walk(written):
        for file in files:
            if re.search(rb"@[A-Z_]*@", open(os.path.join(folder, file), "rb").read()):
                fail(f"a recipe has a placeholder left: {os.path.join(folder, file)}")
    valgrind = " ".join(run("python3", ".ci/architectures.py", "valgrind").stdout.split())
    if f"valgrind [{valgrind}]" not in open(os.path.join(written, "debian", "control")).read():
        fail("the Debian recipe's valgrind is not the table's")
    return written


def earlier_signing(check, keys, written):
    """A refusal keeps the signatures of an earlier signing, and names those
    that a change since has broken."""
    check.refused("sign-earlier-signing-kept", check.sign(gpg, keys["weak"]), dict(key=keys["weak"], named=keys["release"]))
    if not os.path.isfile(os.path.join(written, "PKGBUILD")):
        fail("a refusal to sign removed the recipes")
    if "no longer verifies" in check.refusal:
        fail("a refusal named good signatures as broken")
    sums = open(check.path("SHA256SUMS")).read()
    check.change_sum()
    check.refused("sign-earlier-signature-broken", check.sign(gpg, keys["release"]))
    if "does not match its sum in SHA256SUMS" not in check.refusal:
        fail(f"{check.refusal}a refusal of a folder signed before did not say why")
    open(check.path("SHA256SUMS"), "w").write(sums)


def recipes_kept(check, written):
    """The recipes written again replace the folder while it is what they
    wrote; one that the maintainer changed since, a file edited or added,
    is moved aside, whole, to the name that the target says."""
    again = quiet(*check.target("recipes"))
    if "moved aside" in again or os.path.exists(f"{written}.kept-1"):
        fail(f"{again}the recipes written again moved aside a folder that nobody changed")
    pkgbuild = os.path.join(written, "PKGBUILD")
    original = open(pkgbuild).read()
    open(pkgbuild, "a").write("# the maintainer's edit\n")
    open(os.path.join(written, "notes"), "w").write("the maintainer's own file\n")
    again = quiet(*check.target("recipes"))
    kept = f"{written}.kept-1"
    if f"the earlier recipes, changed since they were written, moved aside to {kept}" not in again:
        fail(f"{again}the recipes written again did not say where the changed folder went")
    if not open(os.path.join(kept, "PKGBUILD")).read().endswith("# the maintainer's edit\n") or \
            not os.path.isfile(os.path.join(kept, "notes")):
        fail(f"{kept} does not hold the maintainer's edit and file")
    if open(pkgbuild).read() != original or os.path.exists(os.path.join(written, "notes")):
        fail("the recipes written again are not what the release gives")
    shutil.rmtree(kept)


def recipes_refused(check, written, keys):
    """The recipes are written for a signed release only, and from its
    record: a build folder configured since with other settings, or with
    their placeholders, changes nothing that they name; a release made with
    a download address that ends in a slash makes no //."""
    # Its signing-key.asc of two keys, or of a key that the release's own
    # source does not name; and a template that names a value that there is not.
    key_file = check.path("signing-key.asc")
    exported = open(key_file, "rb").read()
    named, other = keys["release"], keys["other"]
    quiet(gpg, "--batch", "--yes", "--armor", "--output", key_file, "--export", named, other)
    check.refused("recipes-key-file-of-two", check.target("recipes"), dict(key_file=key_file))
    quiet(gpg, "--batch", "--yes", "--armor", "--output", key_file, "--export", other)
    check.refused("recipes-key-not-source-key", check.target("recipes"), dict(key_file=key_file, key=other,
                                                                              named=named))
    open(key_file, "wb").write(exported)
    template = os.path.join(check.clone, "packaging", "archlinux", "PKGBUILD.in")
    text = open(template).read()
    open(template, "a").write("# @DIAMOND_NO_SUCH_VALUE@\n")
    check.refused("recipes-no-such-value", check.target("recipes"), dict(template=template))
    open(template, "w").write(text)
    for file in check.signed:
        os.remove(check.path(file))
    check.refused("recipes-unsigned", check.target("recipes"))
    if os.path.exists(f"{written}.new"):
        fail(f"a refused recipes target left {written}.new")
    quiet(*check.target("sign"))
    check.configure("-UDIAMOND_MAINTAINER", "-UDIAMOND_HOMEPAGE", "-DDIAMOND_DOWNLOAD_URL=http://other.invalid/releases")
    quiet(*check.target("recipes"))
    pkgbuild = open(os.path.join(written, "PKGBUILD")).read()
    for setting in ("DIAMOND_MAINTAINER", "DIAMOND_HOMEPAGE", "DIAMOND_DOWNLOAD_URL"):
        if SETTINGS[setting] not in pkgbuild:
            fail(f"the recipes, written after configure changed {setting}, do not name the release's, "
                 f"{SETTINGS[setting]}")
    for folder, _, files in os.walk(written):
        for file in files:
            if re.search(rb"example\.invalid|other\.invalid", open(os.path.join(folder, file), "rb").read()):
                fail(f"a recipe names a setting that the release was not made with: {os.path.join(folder, file)}")
    release_folder(check.clone, *options(DIAMOND_DOWNLOAD_URL="http://elsewhere.invalid/releases/"))
    quiet(*check.target("sign"))
    quiet(*check.target("recipes"))
    for folder, _, files in os.walk(written):
        for file in files:
            if b"elsewhere.invalid/releases//" in open(os.path.join(folder, file), "rb").read():
                fail(f"a recipe has // in its address: {os.path.join(folder, file)}")


def forms(check):
    """A release setting of its form is taken, as configure writes it: an
    address, whose slash at its end is dropped, and a fingerprint in lower
    case, upper-cased, each a row of the table of planted faults
    (diamond_ci.faults), as those of other forms are."""
    key = "0123456789abcdef0123456789abcdef01234567"
    forms_build = os.path.join(check.scratch, "forms")
    quiet("cmake", "-S", check.clone, "-B", forms_build, "-DDIAMOND_HOMEPAGE=https://example.org/diamond/",
          f"-DDIAMOND_SIGNING_KEY={key}", why="configure refused settings of their forms")
    settings = json.load(open(os.path.join(forms_build, "release-facts.json")))["settings"]
    judge("setting-url-slash-stripped", 0, f"DIAMOND_HOMEPAGE is {settings['DIAMOND_HOMEPAGE']['value']}.", True)
    # The sign target's command, as make runs it.
    signs = open(os.path.join(forms_build, "CMakeFiles", "sign.dir", "build.make")).read()
    options = "\n".join(f"the sign target's {option}." for option in re.findall(r"--key=\S*", signs))
    judge("setting-fingerprint-upper-cased", 0, options, True)
    shutil.rmtree(forms_build)


def placeholders(check, key):
    """A release made with placeholders, then a build folder configured with
    real values: signing and the recipes refuse it, naming every
    placeholder of its record in one line."""
    release_folder(check.clone, *[f"-U{setting}" for setting in SETTINGS])
    check.configure(*options(), f"-DDIAMOND_SIGNING_KEY={key}")
    check.refused("sign-placeholders", check.target("sign"))
    check.refused("recipes-placeholders", check.target("recipes"))
    release_folder(check.clone, *options())


def docs_name_signed(docs, signed, release):
    """Fails where the README or RELEASING.md, which tell a user and a
    releaser what a signed release holds, names not each file that signing
    writes, by its name of <version>."""
    named = [file.replace(release, "diamond-<version>") for file in signed]
    for doc in docs:
        text = open(doc).read()
        lacking = [file for file in named if f"`{file}`" not in text]
        if lacking:
            raise Failed(f"{os.path.basename(doc)} names no {', '.join(lacking)}, which signing writes")


def verified(check, other):
    """As the README verifies a download, from a folder of a user's own; and
    each fault, made in a copy of it, refused by each check that should see it."""
    user = os.path.join(check.scratch, "user")
    shutil.copytree(check.folder, user)
    release = check.release
    quiet(gpg, "--batch", "--yes", "--dearmor", "--output", "key.gpg", "signing-key.asc", cwd=user)
    tarball = f"{release}.tar.gz"
    # SHA256SUMS's first, as the README checks it.
    signed = ("SHA256SUMS", tarball)
    verifiers = {
        "gpgv": [("gpgv", "--keyring", "./key.gpg", check.signature(file), file) for file in signed],
        "sqv": [("sqv", "--keyring", "signing-key.asc", check.signature(file), file) for file in signed],
        "sha256sum": [("sha256sum", "-c", "--ignore-missing", "SHA256SUMS")],
    }

    def passes(name, folder):
        return all(run(*command, cwd=folder).returncode == 0 for command in verifiers[name])

    for name in verifiers:
        if not passes(name, user):
            fail(f"{name} fails the signed release")
    docs = [os.path.join(check.clone, doc) for doc in ("README.md", "RELEASING.md")]
    docs_name_signed(docs, check.signed, release)
    unnamed = os.path.join(check.scratch, "README.md")
    open(unnamed, "w").write(open(docs[0]).read().replace(check.signature("diamond-<version>.tar.gz"), "its signature"))
    judge_check("readme-signature-unnamed", docs_name_signed, [unnamed], check.signed, release)
    print("   gpgv, sqv and sha256sum verify the signed release, whose files the README and RELEASING.md name")

    def changed_byte(folder):
        change_byte(os.path.join(folder, f"{release}.tar.gz"))

    def signed_by_other(file):
        return lambda folder: sign_as(other, file, cwd=folder)

    def remove(file):
        return lambda folder: os.remove(os.path.join(folder, check.signature(file)))

    # Each fault, and the row of each verifier that must refuse it, by the
    # command of the file that the fault is in: its first, SHA256SUMS's,
    # or its second, the tarball's.
    faults = [(changed_byte, {"verify-changed-byte-gpgv": ("gpgv", 1), "verify-changed-byte-sqv": ("sqv", 1),
                              "verify-changed-byte-sha256sum": ("sha256sum", 0)}),
              (check.change_sum, {"verify-changed-sum-gpgv": ("gpgv", 0), "verify-changed-sum-sqv": ("sqv", 0)}),
              (signed_by_other("SHA256SUMS"), {"verify-other-key-sums-gpgv": ("gpgv", 0),
                                               "verify-other-key-sums-sqv": ("sqv", 0)}),
              (signed_by_other(tarball), {"verify-other-key-tarball-gpgv": ("gpgv", 1),
                                          "verify-other-key-tarball-sqv": ("sqv", 1)}),
              (remove("SHA256SUMS"), {"verify-no-signature-sums-gpgv": ("gpgv", 0),
                                      "verify-no-signature-sums-sqv": ("sqv", 0)}),
              (remove(tarball), {"verify-no-signature-tarball-gpgv": ("gpgv", 1),
                                 "verify-no-signature-tarball-sqv": ("sqv", 1)})]
    faulty = os.path.join(check.scratch, "faulty")
    for make, rows in faults:
        shutil.rmtree(faulty, ignore_errors=True)
        shutil.copytree(user, faulty)
        make(faulty)
        for row, (name, which) in rows.items():
            done = run_within(60, *verifiers[name][which], cwd=faulty)
            judge(row, done.returncode, done.stdout, True)
    print("   each refuses a changed byte, a changed sum, another key's signature and a missing one")


def main(scratch):
    for tool in ("gpg", "gpgv", "sqv", "sha256sum"):
        if not shutil.which(tool):
            fail(f"{tool} is not installed")
    os.environ["GNUPGHOME"] = os.path.join(scratch, "gnupg")
    atexit.register(subprocess.run, ["gpgconf", "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)
    check = Check(scratch)
    # Another key first, so that gpg's default key is not the release key,
    # and a certification of the release key by it, which no export may carry.
    keys = {"other": new_key("other", "ed25519", "sign", "1d"), "release": new_key("release", "ed25519", "sign", "1d")}
    key = keys["release"]
    run(gpg, "--batch", "--quiet", "--yes", "--local-user", f"{keys['other']}!", "--quick-sign-key", key)
    keys["expired"] = new_key("expired", "ed25519", "sign", "seconds=1")
    keys["weak"] = new_key("weak", "rsa2048", "sign", "1d")
    # Revoked by the certificate that gpg made with it.
    keys["revoked"] = new_key("revoked", "ed25519", "sign", "1d")
    revocation = os.path.join(os.environ["GNUPGHOME"], "openpgp-revocs.d", f"{keys['revoked']}.rev")
    armored = re.sub(r"^:-----BEGIN", "-----BEGIN", open(revocation).read(), flags=re.M)
    subprocess.run([gpg, "--batch", "--quiet", "--import"], input=armored, text=True, check=True)
    keys["dsa"] = new_key("dsa", "dsa2048", "sign", "1d")

    def add_subkey(primary, algorithm, usage, passphrase="", expiry="1d"):
        quiet(gpg, "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", passphrase,
              "--quick-add-key", primary, algorithm, usage, expiry)
    # GnuPG 1's own layout: a DSA primary that signs, and an ElGamal subkey
    # that encrypts; and a primary that is fit but only certifies, whose
    # subkey that signs is DSA.
    keys["elgamal"] = new_key("elgamal", "dsa2048", "sign", "1d")
    add_subkey(keys["elgamal"], "elg2048", "encr")
    keys["dsa-subkey"] = new_key("dsa-subkey", "ed25519", "cert", "1d")
    add_subkey(keys["dsa-subkey"], "dsa2048", "sign")
    keys["certifies"] = new_key("certifies", "ed25519", "cert", "1d")
    # The layout that RELEASING.md makes, once its signing subkey has expired.
    keys["expired-subkey"] = new_key("expired-subkey", "ed25519", "cert", "never")
    add_subkey(keys["expired-subkey"], "ed25519", "sign", expiry="seconds=1")
    # The layout most maintainers hold: a primary that only certifies, and a
    # subkey that signs; and such a key with a passphrase, and a key of one
    # part with one.
    keys["layered"] = new_key("layered", "ed25519", "cert", "never")
    add_subkey(keys["layered"], "ed25519", "sign")
    # A key renewed as RELEASING.md renews one: a signing subkey expired, and
    # a newer one that signs.
    keys["renewed"] = new_key("renewed", "ed25519", "cert", "never")
    add_subkey(keys["renewed"], "ed25519", "sign", expiry="seconds=1")
    add_subkey(keys["renewed"], "ed25519", "sign")
    keys["locked"] = new_key("locked", "ed25519", "sign", "1d", "secret")
    keys["locked-layered"] = new_key("locked-layered", "ed25519", "cert", "never", "another")
    add_subkey(keys["locked-layered"], "ed25519", "sign", "another")
    time.sleep(2)

    refusals(check, keys)
    forms(check)
    layered = keys["layered"]
    check.names(layered)
    check.signed_by(layered, fingerprints(layered)[1])
    renewed = keys["renewed"]
    check.names(renewed)
    check.signed_by(renewed, fingerprints(renewed)[-1])
    check.names(layered)
    check.refused("sign-subkey-fingerprint-of-release-key", check.sign(gpg, fingerprints(layered)[1]),
                  dict(key=layered, subkey=fingerprints(layered)[1]))
    passphrases(check, keys)

    # As RELEASING.md signs a release: the key's fingerprint in the cache,
    # and no placeholder among the release's settings, which the target refuses.
    check.names(key)
    gpg_unfit(check, key)
    placeholders(check, key)
    quiet(*check.target("sign"))
    for file in check.signed:
        if not os.path.getsize(check.path(file)):
            fail(f"signing made no {file}")
    # Signing a signed folder again says what it replaced.
    again = quiet(*check.target("sign"))
    if f"in place of an earlier signing's {', '.join(check.signed)}" not in again:
        fail(f"{again}signing again did not say what it replaced")
    # Each signature is the named key's, as gpgv reports the key that made
    # it, and the key exported carries no certification but its own.
    if check.signers() != [(key, key)] * 2:
        fail(f"the signatures were made by {check.signers()}, not {key}")
    packets = run(gpg, "--batch", "--list-packets", check.path("signing-key.asc")).stdout
    if f"keyid {keys['other'][-16:]}" in packets:
        fail("the key exported carries another key's certification")
    written = recipes(check, key)
    recipes_kept(check, written)
    earlier_signing(check, keys, written)
    recipes_refused(check, written, keys)
    # Signed by the layered key that RELEASING.md recommends, the recipes
    # name its primary, which makepkg's validpgpkeys checks, not the subkey
    # that signed.
    check.names(layered)
    check.configure(f"-DDIAMOND_SIGNING_KEY={layered}")
    quiet(*check.target("sign"))
    quiet(*check.target("recipes"))
    pkgbuild = open(os.path.join(written, "PKGBUILD")).read()
    if f"validpgpkeys=('{layered}')" not in pkgbuild.splitlines():
        fail(f"the PKGBUILD of a layered key's release names {re.findall('validpgpkeys=.*', pkgbuild)}, "
             f"not its primary {layered}")
    verified(check, keys["other"])
    # RELEASING.md's tag, but for its push, signed by the release key.
    tag = doc_command("tag").rsplit(" && git push ", 1)[0]
    tag = tag.replace("<full fingerprint>", layered).replace("<version>", version_of(check.build))
    quiet("bash", "-c", tag, cwd=check.clone, why="RELEASING.md's tag command failed",
          env=dict(os.environ, GIT_COMMITTER_NAME="CI", GIT_COMMITTER_EMAIL="ci@diamond.test"))
    quiet("git", "-C", check.clone, "verify-tag", f"v{version_of(check.build)}", why="the tag is not signed")
    judged_all("check:signing_check")


if __name__ == "__main__":
    checked(main)
