"""The architectures of packaging/architectures.json that match every
condition given, one a line, each as its Debian name or as the field that
--print names (a list's items joined by blanks).

    python3 .ci/architectures.py [FIELD | FIELD=VALUE | FIELD!=VALUE]... [--print FIELD]

A bare FIELD holds where the field is true or not empty."""

import sys

sys.dont_write_bytecode = True
from diamond_ci.architectures import matching  # noqa: E402


def main():
    arguments = sys.argv[1:]
    shown = "debian"
    if "--print" in arguments:
        at = arguments.index("--print")
        shown = arguments[at + 1]
        del arguments[at:at + 2]
    for value in matching(arguments, shown):
        print(value)


if __name__ == "__main__":
    main()
