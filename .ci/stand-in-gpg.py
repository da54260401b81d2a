#!/usr/bin/env python3
"""Stands in for gpg, as the sign command's --gpg, where the signing check
makes gpg misbehave: every command goes to the real gpg ($DIAMOND_CI_GPG)
but the one that $DIAMOND_CI_GPG_FAULT names, which goes wrong so:

    sign      a detached signature fails, as gpg fails one
    unsaid    a detached signature is made, and its SIG_CREATED not said
    stranger  a detached signature's SIG_CREATED names a key of nobody's
    export    an export of a key fails"""

import os
import subprocess
import sys

args = sys.argv[1:]
fault = os.environ.get("DIAMOND_CI_GPG_FAULT", "")
command = [os.environ["DIAMOND_CI_GPG"], *args]
if "--detach-sign" in args and fault == "sign":
    sys.stderr.write("gpg: signing failed: a fault planted by the signing check\n")
    sys.exit(2)
if "--export" in args and fault == "export":
    sys.exit(2)
if "--detach-sign" in args and fault in ("unsaid", "stranger"):
    made = subprocess.run(command, stdout=subprocess.PIPE)
    for line in made.stdout.decode().splitlines(keepends=True):
        if " SIG_CREATED " in line:
            if fault == "unsaid":
                continue
            line = line.rsplit(" ", 1)[0] + " " + "0" * 40 + "\n"
        sys.stdout.write(line)
    sys.exit(made.returncode)
os.execv(command[0], command)
