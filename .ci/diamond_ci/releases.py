"""What the checks of a release make for themselves and throw away: the
release settings that CI releases with, throwaway keys, and a release
folder of the commit, signed or not yet."""

import atexit
import os
import re
import shutil
import subprocess
import sys

from .builds import facts_of, version_of
from .process import TOP, Failed, load, quiet
from .server import serve



def declared_settings():
    """Each release setting, as cmake/modules/ReleaseSettings.cmake declares
    it by its line: its name and default."""
    text = open(os.path.join(TOP, "cmake", "modules", "ReleaseSettings.cmake")).read()
    return dict(re.findall(r'^diamond_release_setting\((\w+)\s+"([^"]*)"', text, re.M))


def ci_settings():
    """The release settings that CI makes its releases with, each made of its
    declared default with a domain of its own under .test in place of
    example.invalid (DIAMOND_HOMEPAGE's is www.homepage.test): none a
    placeholder, none naming a default, and of these and the defaults none
    within another, so that a download naming a default, or one setting in
    another's place, is told by what it names."""
    settings, defaults = {}, declared_settings()
    for name, default in defaults.items():
        domain = name.removeprefix("DIAMOND_").lower().replace("_", "-")
        settings[name] = default.replace("example.invalid", f"{domain}.test")
        if settings[name] == default:
            raise Failed(f"{name}'s default, {default!r}, is not under example.invalid, "
                         "of which CI makes its own value")
    values = [(f"{name}'s default", default) for name, default in defaults.items()]
    values += [(f"CI's {name}", value) for name, value in settings.items()]
    for one, value in values:
        for other, within in values:
            if one != other and value in within:
                raise Failed(f"{one}, {value!r}, is within {other}, {within!r}, so that a check cannot tell them "
                             "apart: make each a value of its own")
    return settings


# A fault in the settings ends whatever imports them, in one line.
try:
    SETTINGS = ci_settings()
except Failed as failure:
    sys.exit(str(failure))


def options(**changed):
    """The settings as configure options, with those named changed."""
    return [f"-D{name}={value}" for name, value in dict(SETTINGS, **changed).items()]


def new_key(name, algorithm, usage, expiry, passphrase=""):
    """A throwaway key in GNUPGHOME for the user name, of the algorithm,
    usage and expiry given, with the passphrase or none: its fingerprint."""
    subprocess.run(["gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", passphrase,
                    "--quick-gen-key", f"diamond {name} <{name}@example.invalid>", algorithm, usage, expiry],
                   stderr=subprocess.DEVNULL, check=True)
    return fingerprints(f"{name}@example.invalid")[0]


def fingerprints(key):
    """The fingerprints of a key's parts, its primary's first."""
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys", key], capture_output=True,
                             text=True).stdout
    return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]


def name_key(clone, key, exported=None):
    """The clone's release key made the key given, in one commit, as
    RELEASING.md's "The release key" tells: its public key as
    signing-key.asc, and its fingerprint on the "Fingerprint:" line; or,
    to show a fault, that of another key, exported, in signing-key.asc."""
    releasing = os.path.join(clone, "RELEASING.md")
    text, named = re.subn(r"^Fingerprint: .*$", f"Fingerprint: {key}", open(releasing).read(), count=1, flags=re.M)
    if not named:
        raise Failed("RELEASING.md has no \"Fingerprint:\" line, which names the release key")
    open(releasing, "w").write(text)
    exported = subprocess.run(["gpg", "--batch", "--armor", "--export-options", "export-minimal", "--export",
                               exported or key], capture_output=True, check=True).stdout
    open(os.path.join(clone, "signing-key.asc"), "wb").write(exported)
    quiet("git", "-C", clone, "add", "RELEASING.md", "signing-key.asc")
    quiet("git", "-C", clone, "-c", "user.name=CI", "-c", "user.email=ci@diamond.test", "commit", "-q", "-m",
          f"The release key {key}")


def release_folder(clone, *settings):
    """The clone's build/release made afresh as a release of its source
    tarball alone, configured with the settings given: the tarball, the
    release's record of it and SHA256SUMS, as the release writes them
    (packaging/record.py), as cheaply as dist makes the tarball."""
    build = os.path.join(clone, "build")
    quiet("cmake", "-S", clone, "-B", build, *settings)
    quiet("cmake", "--build", build, "--target", "dist")
    facts = facts_of(build)
    folder = os.path.join(build, "release")
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    tarball = f"{facts['name']}.tar.gz"
    shutil.copy(os.path.join(build, tarball), folder)
    commit, epoch = quiet("git", "-C", clone, "log", "-1", "--format=%H %ct").split()
    # Its record and SHA256SUMS by the release's own writer, of the clone.
    load(os.path.join(clone, "packaging", "record.py"), "record").write(
        folder, facts, commit, epoch, [(tarball, "source", None)])
    return folder


def unsigned(scratch, *settings, key=None):
    """A release folder of the commit, not yet signed, in a clone of it in
    scratch/clone, made with the settings given (release_folder), of a
    commit that names the key given as the release key, where one is; and
    GNUPGHOME's folder scratch/gnupg, which holds that key. Returns the folder."""
    os.makedirs(os.path.join(scratch, "gnupg"), mode=0o700, exist_ok=True)
    clone = os.path.join(scratch, "clone")
    quiet("git", "clone", "-q", ".", clone)
    if key:
        name_key(clone, key)
    return release_folder(clone, *settings)


def sign_as(key, file, cwd=None):
    """A detached, armoured signature of the file by the key, beside it."""
    quiet("gpg", "--batch", "--yes", "--armor", "--detach-sign", "--local-user", f"{key}!", "--output",
          f"{file}.asc", file, cwd=cwd)


def change_byte(file):
    """One byte of the file, whatever it was, made another."""
    data = bytearray(open(file, "rb").read())
    data[100] = (data[100] + 1) % 256
    open(file, "wb").write(data)


class SignedRelease:
    """A release of a commit that names a throwaway Ed25519 key as the
    release key, signed with it as RELEASING.md signs one, and served on loopback as DIAMOND_DOWNLOAD_URL,
    until the check ends: the source tarball, its record and SHA256SUMS in folder,
    served at url, signed by key from GNUPGHOME in scratch, and the recipes
    that the recipes target wrote for it; pristine holds the folder as signed."""

    def __init__(self, scratch):
        os.environ["GNUPGHOME"] = os.path.join(scratch, "gnupg")
        atexit.register(subprocess.run, ["gpgconf", "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)
        self.scratch = scratch
        self.clone = os.path.join(scratch, "clone")
        self.build = os.path.join(self.clone, "build")
        self.folder = os.path.join(self.build, "release")
        # The server first, for the release is made for its address; the
        # key before the release, whose commit names it.
        self.url = serve(self.folder)
        os.makedirs(os.environ["GNUPGHOME"], mode=0o700)
        self.key = new_key("release", "ed25519", "sign", "1d")
        unsigned(scratch, *options(DIAMOND_DOWNLOAD_URL=self.url), key=self.key)
        self.version = version_of(self.build)
        self.release = f"diamond-{self.version}"
        self.tarball = os.path.join(self.folder, f"{self.release}.tar.gz")
        quiet("cmake", "-S", self.clone, "-B", self.build, f"-DDIAMOND_SIGNING_KEY={self.key}")
        quiet("cmake", "--build", self.build, "--target", "sign")
        quiet("cmake", "--build", self.build, "--target", "recipes")
        self.recipes = os.path.join(self.build, "recipes")
        self.pristine = os.path.join(scratch, "pristine")
        shutil.copytree(self.folder, self.pristine)

    def restore(self):
        """The served folder as signed again, after a fault made in it."""
        shutil.rmtree(self.folder)
        shutil.copytree(self.pristine, self.folder)
