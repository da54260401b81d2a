"""Makes the Wine prefix that the Windows tests run in, under a Wine server
that stays, as the fixture wine-prefix of tests/CMakeLists.txt:

    python3 tests/wine_prefix.py WINESERVER EMULATOR...

The first run under a new Wine server starts helper processes that inherit
that run's standard streams and hold them open, so that a test reading them
waits for minutes. So a server that stays is started first (status 2: one
runs already), and the prefix under it with the streams on /dev/null; the
server needs the prefix's folder to exist."""

import os
import subprocess
import sys


def main():
    server, *emulator = sys.argv[1:]
    os.makedirs(os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine"), exist_ok=True)
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if subprocess.run([server, "-p"], **quiet).returncode not in (0, 2):
        return 1
    return subprocess.run([*emulator, "wineboot", "-i"], **quiet).returncode


if __name__ == "__main__":
    sys.exit(main())
