"""A check that lives beside what it checks, outside .ci, as each
distribution family's check.py does in its folder of packaging/: its file
loaded as a module, which imports CI's package diamond_ci as every script
of .ci does, and its main run as a check, with the arguments given.

    python3 .ci/family_check.py packaging/debian/check.py ARGUMENT..."""

import sys

sys.dont_write_bytecode = True
from diamond_ci.process import check, load  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    path = sys.argv.pop(1)
    check(load(path, "family_check").main)
