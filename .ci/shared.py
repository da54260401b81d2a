"""What CI's Python checks share: how each starts and fails, the commands
it runs and what it reads from the build logs, the unprivileged user that
builds, a comparison of bytes, and what the checks of a release make for
themselves and throw away: the release settings that CI releases with,
keys, and a release folder of the commit, signed or not yet. The shell
steps reach three of them through .ci/lib.sh:

    python3 .ci/shared.py command NAME
        the command of the docs that COMMANDS names so
    python3 .ci/shared.py version BUILD
        the version that configure named the build folder's downloads for
    python3 .ci/shared.py expected-skips BUILD KIND
        fails on a skip in the build folder's tests that .ci/skips does not
        allow a build of the kind
    unshare --mount python3 .ci/shared.py hidden FOLDER... -- COMMAND...
        the command with each folder hidden under an empty tmpfs"""

import atexit
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from harness import package_of  # noqa: E402
# The release settings that CI makes its releases with: none a placeholder,
# and each under .test, so that a download naming any other maintainer or
# address is caught.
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


def quiet(*command, why="", log="", **options):
    """Runs a command with its output and errors kept aside (in the file log,
    where one is named), shown, their last lines, only where it fails, which
    fails the check, as why says; returns them."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
    if log:
        with open(log, "w") as out:
            out.write(done.stdout)
    if done.returncode != 0:
        lines = "".join(f"     {line}\n" for line in done.stdout.splitlines()[-60:])
        raise Failed(f"   {' '.join(command)} ended with status {done.returncode}; its last lines:\n{lines}"
                     f"{why or os.path.basename(command[0]) + ' failed'}")
    return done.stdout


def output(*command, **options):
    """A command's output, without its errors; its failure fails the check."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Failed(f"{done.stderr}{' '.join(command)} ended with status {done.returncode}")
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


def facts_of(build):
    """What configure wrote of the release in the build folder: the version
    that the downloads are named for, their name, the settings."""
    facts = os.path.join(build, "release-facts.json")
    if not os.path.isfile(facts):
        raise Failed(f"{build} is not a configured build folder")
    return json.load(open(facts))


def version_of(build):
    """The version that the downloads are named for, as configure records it."""
    return facts_of(build)["version"]


def cache_value(build, name):
    """A setting of the build folder's cache, as CMake lists it."""
    for line in quiet("cmake", "-N", "-LA", build).splitlines():
        if line.startswith(f"{name}:"):
            return line.split("=", 1)[1]
    raise Failed(f"{build}'s cache has no {name}")


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def release_folder(clone, *settings):
    """The clone's build/release made afresh as a release of its source
    tarball alone, configured with the settings given: the tarball, the
    release's record of it and SHA256SUMS, in the form of the release's own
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
    settings = {name: {"value": entry["value"], "placeholder": entry["placeholder"]}
                for name, entry in facts["settings"].items()}
    record = dict(facts, settings=settings, commit=commit, source_date_epoch=int(epoch), downloads=[
        {"file": tarball, "kind": "source", "architecture": None, "sha256": sha256(os.path.join(folder, tarball))}])
    with open(os.path.join(folder, f"{facts['name']}.release.json"), "w") as out:
        json.dump(record, out, indent=2, sort_keys=True)
    with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
        for file in sorted(os.listdir(folder)):
            if file != "SHA256SUMS":
                sums.write(f"{sha256(os.path.join(folder, file))}  {file}\n")
    return folder


def unsigned(scratch, *settings):
    """A release folder of the commit, not yet signed, in a clone of it in
    scratch/clone, made with the settings given (release_folder); and an
    empty GNUPGHOME for it in scratch/gnupg. Returns the folder."""
    os.makedirs(os.path.join(scratch, "gnupg"), mode=0o700)
    clone = os.path.join(scratch, "clone")
    quiet("git", "clone", "-q", ".", clone)
    return release_folder(clone, *settings)


TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def start():
    """A check's start, as lib.sh's for a shell one: at the top of the
    checkout, under LC_ALL=C, with packages and tarballs dated by the commit,
    as reproducible builds date them."""
    os.chdir(TOP)
    os.environ["LC_ALL"] = "C"
    os.environ["SOURCE_DATE_EPOCH"] = quiet("git", "log", "-1", "--format=%ct").strip()


def fail(why):
    raise Failed(why)


def run(*command, **options):
    """A command's status and its output and errors together."""
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)


def requires(*commands):
    """Ends a check at once, in one line, where this machine lacks a command
    that it needs, each named with the Debian package that packaging/tools.txt
    says brings it."""
    missing = [f"{command} ({package_of(command)})" for command in commands if not shutil.which(command)]
    if missing:
        raise Failed(f"this check needs {' '.join(missing)}, which this machine lacks")


# The commands of the docs that CI runs as their readers copy them from
# there, each a doc and the pattern of its line: the README's test command,
# RELEASING.md's release command, and each family's command in PACKAGING.md
# that builds its package from the downloads, in a copy of build/recipes/.
COMMANDS = {
    "readme-test": ("README.md", r"cmake -B build && cmake --build build && ctest .*"),
    "release": ("RELEASING.md", r"cmake -B build && cmake --build build --target release"),
    "debian": ("PACKAGING.md", r"mkdir diamond && cp -r debian diamond/ && cd diamond && uscan .*"),
    "fedora": ("PACKAGING.md", r"rpmbuild .* -ba [^ ]*"),
    "archlinux": ("PACKAGING.md", r"gpg --import keys/pgp/\*.asc && makepkg .*"),
}


def doc_command(name):
    doc, pattern = COMMANDS[name]
    for line in open(os.path.join(TOP, doc)).read().splitlines():
        if re.fullmatch(pattern, line):
            return line
    raise Failed(f"{doc} has no command {pattern}")


# The lines of a build log that compile and that link the program.
COMPILE_LINE = r" -c .*\.cpp$"
LINK_LINE = r" -o diamond( |$)"


def our_options(log, kind):
    """The hardening options that our CMake added to a build, as its
    configure line "Hardening (...): applied: ...;" in the build log names
    them (less what it notes in parentheses), each as a line of the kind
    (compile or link) carries it."""
    found = re.search(r"-- Hardening( \([^)]*\))?: applied: ([^;\n]*)", open(log, errors="replace").read())
    if not found:
        raise Failed("configure said nothing of its hardening")
    named = re.sub(r"\([^)]*\)", "", found.group(2)).split()
    carried = []
    for option in named:
        if option == "PIE":
            carried.append("-fPIE" if kind == "compile" else "-pie")
        elif option.startswith("-z,"):
            carried += [f"-Wl,{option}"] if kind == "link" else []
        elif option == "static" or (kind == "link" and option.startswith("-D")):
            continue
        else:
            carried.append(option)
    return carried


def every_line_has(log, pattern, options):
    """Fails unless every line of the build log that matches the pattern (a
    compile or a link) has each option, and defines _FORTIFY_SOURCE once at
    most: a distribution's level, or ours, never both."""
    lines = [line for line in open(log, errors="replace").read().splitlines() if re.search(pattern, line)]
    if not lines:
        raise Failed(f"no line of {log} matches {pattern}")
    for option in options:
        if any(f" {option} " not in line for line in lines):
            raise Failed(f"a line of {log} lacks {option}")
    if any(re.search(r"-D_FORTIFY_SOURCE=.*-D_FORTIFY_SOURCE=", line) for line in lines):
        raise Failed(f"a line of {log} defines _FORTIFY_SOURCE twice")


def makepkg_conf(name):
    """The words that Arch Linux's makepkg.conf beside its recipe sets for a
    variable, read as makepkg reads it."""
    return quiet("bash", os.path.join(TOP, "packaging", "archlinux", "makepkg_conf.sh"), name).split()


def packaged_hardening(program, scratch):
    """The hardening test on a distribution's packaged program: whatever its
    flags chose, it must show the marks that lib.sh's
    DIAMOND_TEST_HARDENING_MARKS names, which .ci/run and in_chroot give."""
    marks = os.environ.get("DIAMOND_TEST_HARDENING_MARKS")
    if not marks:
        raise Failed("DIAMOND_TEST_HARDENING_MARKS is not set: run the check by bash .ci/run")
    done = run("python3", "tests/diamond_test.py", program, "hardening",
               env=dict(os.environ, DIAMOND_TEST_HARDENING=marks, DIAMOND_TEST_COMMENT_REMOVED="1"))
    open(os.path.join(scratch, "hardening.log"), "w").write(done.stdout)
    if done.returncode != 0:
        raise Failed(f"{done.stdout}{program} is not hardened")


def all_tests_passed(log):
    """A distribution's build log: every test passed, and none was skipped."""
    text = open(log, errors="replace").read()
    if "100% tests passed" not in text:
        raise Failed(f"the tests in {log} did not all pass")
    if "***Skipped" in text or "The following tests did not run" in text:
        raise Failed(f"a test in {log} was skipped")


def only_expected_skips(build, kind):
    """Fails on any skip in the tests' log of the build folder that a build
    of the kind may not make, as .ci/skips lists them ("plain" may make only
    those of every kind)."""
    log = os.path.join(build, "Testing", "Temporary", "LastTest.log")
    if not os.path.isfile(log):
        raise Failed(f"{build} has no tests' log")
    allowed = [fields[1] for fields in (line.rstrip("\n").split(None, 1) for line in open(os.path.join(TOP, ".ci", "skips")))
               if len(fields) == 2 and not fields[0].startswith("#") and fields[0] in (kind, "every")]
    skipped = [found.group(1) for found in re.finditer(r"^SKIP:? (.*)$", open(log, errors="replace").read(), re.M)]
    unexpected = [skip for skip in skipped if not any(re.search(pattern, skip) for pattern in allowed)]
    if unexpected:
        raise Failed(f"the {kind} build's tests skipped what .ci/skips does not allow it:\n" + "\n".join(unexpected))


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
    """A release of the commit, signed with a throwaway Ed25519 key as
    RELEASING.md signs one, and served on loopback as DIAMOND_DOWNLOAD_URL,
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
        # The server first, for the release is made for its address.
        server = subprocess.Popen(["python3", "-u", os.path.join(TOP, ".ci", "serve.py"), self.folder],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        atexit.register(server.kill)
        port = server.stdout.readline().strip()
        if not port:
            raise Failed(f"the loopback server for {self.folder} did not start")
        self.url = f"http://127.0.0.1:{port}"
        unsigned(scratch, *options(DIAMOND_DOWNLOAD_URL=self.url))
        self.version = version_of(self.build)
        self.release = f"diamond-{self.version}"
        self.tarball = os.path.join(self.folder, f"{self.release}.tar.gz")
        self.key = new_key("release", "ed25519", "sign", "1d")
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


def refuses(what, command, log, **options):
    """Fails unless the command fails, its output in log: a fault that a
    verifier must refuse, as what says."""
    done = run(*command, **options)
    open(log, "w").write(done.stdout)
    if done.returncode == 0:
        raise Failed(f"{done.stdout}passed {what}")
    return done.stdout


def check(main):
    """Runs a check's main with its arguments, a failure its one last line."""
    start()
    try:
        main(*sys.argv[1:])
    except Failed as failure:
        print(failure)
        sys.exit(1)


def main(command="", *args):
    try:
        if command == "command":
            print(doc_command(*args))
        elif command == "version":
            print(version_of(*args))
        elif command == "expected-skips":
            only_expected_skips(*args)
        elif command == "hidden":
            # Under unshare --mount: each folder before -- hidden under an
            # empty tmpfs of this namespace alone, then the command after it.
            at = args.index("--")
            for folder in args[:at]:
                quiet("mount", "-t", "tmpfs", "none", folder)
            os.execvp(args[at + 1], args[at + 1:])
        else:
            sys.exit(__doc__)
    except Failed as failure:
        print(failure)
        sys.exit(1)


if __name__ == "__main__":
    main(*sys.argv[1:])
