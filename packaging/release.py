"""diamond's release, after configure: each job a command of its own, which
the build folder's target of the same name runs in one line.

    python3 packaging/release.py release ...    every download and its record, in build/release (downloads.py)
    python3 packaging/release.py dist ...       the source tarball alone, in the build folder (downloads.py)
    python3 packaging/release.py sign ...       the finished release signed (signing.py)
    python3 packaging/release.py recipes ...    each family's recipe for it, in build/recipes (recipes.py)

Each command's --help says what it takes."""

import argparse
import json
import sys

# Nothing written into the source tree: no compiled modules beside these.
sys.dont_write_bytecode = True

import downloads  # noqa: E402
import recipes  # noqa: E402
import signing  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)

    raw = argparse.RawDescriptionHelpFormatter
    release = commands.add_parser("release", help="make every download of a release",
                                  description=downloads.__doc__, formatter_class=raw)
    release.add_argument("source", help="the clone whose checked-out commit is released")
    release.add_argument("output", help="the release folder, build/release")
    release.add_argument("work", help="the folder the builds are made in, build/release-builds")
    release.add_argument("--facts", required=True, help="the build folder's release-facts.json, which configure writes")
    release.add_argument("--builds", type=int, default=0,
                         help="builds at once, two jobs each; 0 for half the cores that it may use, rounded up")
    release.add_argument("--unpacked-libc", default="",
                         help="DIAMOND_UNPACKED_LIBC, the unpacked C libraries, which each build is handed")
    release.add_argument("--git", default="git")
    release.add_argument("--gzip", default="gzip")

    dist = commands.add_parser("dist", help="make the source tarball alone, as the release makes it",
                               description=downloads.source_tarball.__doc__, formatter_class=raw)
    dist.add_argument("source", help="the clone whose checked-out commit is packed")
    dist.add_argument("folder", help="the folder to make it in, the build folder")
    dist.add_argument("--facts", required=True, help="the build folder's release-facts.json, which configure writes")
    dist.add_argument("--git", default="git")
    dist.add_argument("--gzip", default="gzip")

    sign = commands.add_parser("sign", help="sign a finished release", description=signing.__doc__,
                               formatter_class=raw)
    sign.add_argument("release", help="the release folder, build/release, whose record names the release")
    sign.add_argument("--key", default="", help="the full fingerprint of the key to sign with, DIAMOND_SIGNING_KEY")
    sign.add_argument("--source", required=True, help="the source folder, whose signing-key.asc is the release key")
    sign.add_argument("--gpg", help="gpg, by default the one on the PATH; empty for none")

    recipe = commands.add_parser("recipes", help="write each distribution family's recipe for a signed release",
                                 description=recipes.__doc__, formatter_class=raw)
    recipe.add_argument("release", help="the signed release folder, build/release, whose record fills them in")
    recipe.add_argument("recipes", help="the folder to write them in, build/recipes")
    recipe.add_argument("--source", required=True, help="the source folder, whose packaging/ holds the families")
    recipe.add_argument("--gpg", help="gpg, by default the one on the PATH; empty for none")

    args = parser.parse_args()
    if args.command == "release":
        downloads.make(args)
        return 0
    if args.command == "dist":
        downloads.source_tarball(args.source, args.folder, json.load(open(args.facts)), args.git, args.gzip, "dist")
        return 0
    if args.command == "recipes":
        return recipes.main(args.release, args.recipes, args.source, args.gpg)
    return signing.main(args.release, args.key, args.source, args.gpg)


if __name__ == "__main__":
    sys.exit(main())
