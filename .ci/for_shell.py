"""What the shell steps of CI ask of its Python (.ci/lib.sh names each):

    python3 .ci/for_shell.py command NAME
        the command of the docs that COMMANDS names so
    python3 .ci/for_shell.py version BUILD
        the version that configure named the build folder's downloads for
    python3 .ci/for_shell.py expected-skips BUILD KIND
        fails on a skip in the build folder's tests that .ci/skips does not
        allow a build of the kind
    python3 .ci/for_shell.py hidden-tools
        the settings that hide the test tools that a plain machine lacks,
        one a line
    unshare --mount python3 .ci/for_shell.py hidden PATH... -- COMMAND...
        the command with each folder hidden under an empty tmpfs, and each
        file under /dev/null"""

import sys

sys.dont_write_bytecode = True
from diamond_ci.builds import HIDDEN_TOOLS, only_expected_skips, version_of  # noqa: E402
from diamond_ci.process import Failed, doc_command, hidden  # noqa: E402


def main(command="", *args):
    try:
        if command == "command":
            print(doc_command(*args))
        elif command == "version":
            print(version_of(*args))
        elif command == "expected-skips":
            only_expected_skips(*args)
        elif command == "hidden-tools":
            print("\n".join(HIDDEN_TOOLS))
        elif command == "hidden":
            at = args.index("--")
            hidden(args[:at], args[at + 1:])
        else:
            sys.exit(__doc__)
    except Failed as failure:
        print(failure)
        sys.exit(1)


if __name__ == "__main__":
    main(*sys.argv[1:])
