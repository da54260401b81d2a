"""The architectures of packaging/architectures.json that match every
condition given, one a line, each as its Debian name or as the field that
--print names (a list's items joined by blanks).

    python3 .ci/architectures.py [FIELD | FIELD=VALUE | FIELD!=VALUE]... [--print FIELD]

A bare FIELD holds where the field is true or not empty."""

import json
import os
import sys


def holds(entry, condition):
    if "!=" in condition:
        field, value = condition.split("!=", 1)
        return str(entry[field]) != value
    if "=" in condition:
        field, value = condition.split("=", 1)
        return str(entry[field]) == value
    return bool(entry[condition])


def matching(conditions, shown="debian"):
    """The shown field of each architecture that meets every condition."""
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "architectures.json")
    for entry in json.load(open(table))["architectures"]:
        if all(holds(entry, condition) for condition in conditions):
            value = entry[shown]
            yield " ".join(value) if isinstance(value, list) else value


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
