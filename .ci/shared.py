"""What CI's checks share, in Python, and in shell through .ci/lib.sh: the
unprivileged user that builds, a comparison of bytes, and what the checks of
a release make for themselves and throw away: the release settings that CI
releases with, keys, and a release folder of the commit, not yet signed. Run
from the top of the checkout, under LC_ALL=C.

    python3 .ci/shared.py as-builder COMMAND...
        the command as the user builder, made where there is none
    python3 .ci/shared.py same-bytes FILE FILE
        fails unless the two are the same bytes, showing how they differ
    python3 .ci/shared.py settings
        the settings, a configure option a line
    python3 .ci/shared.py key NAME ALGORITHM USAGE EXPIRY [PASSPHRASE]
        a key in GNUPGHOME for the user NAME: prints its fingerprint
    python3 .ci/shared.py unsigned SCRATCH
        the release folder, in a clone of the commit in SCRATCH/clone, and an
        empty GNUPGHOME for it in SCRATCH/gnupg: prints the folder's path"""

import hashlib
import os
import shutil
import subprocess
import sys

# None a placeholder, and each under .test, so that a download naming any
# other maintainer or address is caught.
SETTINGS = {
    "DIAMOND_MAINTAINER": "diamond CI <ci@diamond.test>",
    "DIAMOND_DOWNLOAD_URL": "https://downloads.diamond.test/releases",
    "DIAMOND_HOMEPAGE": "https://diamond.test",
    "DIAMOND_REPOSITORY": "https://git.diamond.test/diamond.git",
}


class Failed(Exception):
    pass


def options(**changed):
    """The settings as configure options, with those named changed."""
    return [f"-D{name}={value}" for name, value in dict(SETTINGS, **changed).items()]


def quiet(*command, cwd=None):
    """Runs a command with its output kept aside, shown, its last lines, only
    where it fails, which fails the check."""
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        lines = "".join(f"     {line}\n" for line in done.stdout.splitlines()[-60:])
        raise Failed(f"   {' '.join(command)} ended with status {done.returncode}; its last lines:\n{lines}"
                     f"{os.path.basename(command[0])} failed")
    return done.stdout


def as_builder(*command):
    """The command as the unprivileged user that builds as a distribution's
    build daemon does, with none of this environment: a list to run."""
    if subprocess.run(["id", "builder"], capture_output=True).returncode != 0 and \
            subprocess.run(["useradd", "--create-home", "builder"]).returncode != 0:
        raise Failed("the user builder could not be made: this step changes the machine, so it runs only as root")
    return ["runuser", "-u", "builder", "--", "env", "-i", "PATH=/usr/bin:/bin", "HOME=/home/builder",
            "LANG=C.UTF-8", "LC_ALL=C", *command]


def same_bytes(one, two):
    """Fails unless the files are the same bytes, and shows how they differ
    where they do not, as diffoscope tells it."""
    if open(one, "rb").read() == open(two, "rb").read():
        return
    told = subprocess.run(["diffoscope", "--text", "-", one, two], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True).stdout
    lines = "".join(f"     {line}\n" for line in told.splitlines()[:80])
    raise Failed(f"   {one} and {two} differ:\n{lines}not reproducible: {os.path.basename(one)}")


def new_key(name, algorithm, usage, expiry, passphrase=""):
    subprocess.run(["gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", passphrase,
                    "--quick-gen-key", f"diamond {name} <{name}@example.invalid>", algorithm, usage, expiry],
                   stderr=subprocess.DEVNULL, check=True)
    return fingerprints(f"{name}@example.invalid")[0]


def fingerprints(key):
    """The fingerprints of a key's parts, its primary's first."""
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys", key], capture_output=True,
                             text=True).stdout
    return [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")]


def version_of(build):
    """The version that the downloads are named for, as configure records it."""
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith("DIAMOND_VERSION:INTERNAL="):
            return line.strip().split("=", 1)[1]
    raise Failed(f"{build} is not a configured build folder")


def unsigned(scratch):
    os.makedirs(os.path.join(scratch, "gnupg"), mode=0o700)
    clone = os.path.join(scratch, "clone")
    quiet("git", "clone", "-q", ".", clone)
    quiet("cmake", "-B", "build", cwd=clone)
    quiet("cmake", "--build", "build", "--target", "dist", cwd=clone)
    tarball = f"diamond-{version_of(os.path.join(clone, 'build'))}.tar.gz"
    folder = os.path.join(clone, "build", "release")
    os.mkdir(folder)
    shutil.copy(os.path.join(clone, "build", tarball), folder)
    total = hashlib.sha256(open(os.path.join(folder, tarball), "rb").read()).hexdigest()
    with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
        sums.write(f"{total}  {tarball}\n")
    return folder


def main(command, *args):
    try:
        if command == "as-builder":
            command = as_builder(*args)
            os.execvp(command[0], command)
        elif command == "same-bytes":
            same_bytes(*args)
        elif command == "settings":
            print("\n".join(options()))
        elif command == "key":
            print(new_key(*args))
        elif command == "unsigned":
            print(unsigned(*args))
        else:
            sys.exit(__doc__)
    except Failed as failure:
        print(failure)
        sys.exit(1)


if __name__ == "__main__":
    main(*sys.argv[1:])
