"""The docs agree with the tree they describe:

- every file or folder of the tree that a doc names in backticks is there;
- CONTRIBUTING.md's table of the tests has a row for each test group that
  the runner names, and no other;
- RELEASING.md's table of the release settings has a row for each setting
  that cmake/modules/ReleaseSettings.cmake declares, and no other;
- the README quotes each diagnostic that the manual page's EXIT STATUS
  quotes, so that its word on the exit status leaves no failure out;
- each fact that several files state is stated in the same words in each
  (STATED);
- each distribution family, a folder of packaging/ with a recipe.json, has
  its rows in PACKAGING.md's tables of recipes and of checks, and its
  check, .ci/<family>_check.py, a step of .ci/run;
- CI's table of where each release setting must be named (NAMED, in
  .ci/diamond_ci/downloads.py) has a row for each declared setting, and no
  other, so that a new one is checked to reach the downloads;
- no line of a tracked text file is longer than lintian takes of a source
  package, 512 characters, as a table row grows to be.

    python3 .ci/docs.py        from the top of the checkout"""

import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
from diamond_ci.downloads import NAMED  # noqa: E402

DOCS = ["README.md", "CONTRIBUTING.md", "PACKAGING.md", "RELEASING.md", "bench/README.md"]
# The tree's own folders: a backticked name under one of them is a path.
TOP = ("src/", "tests/", "bench/", "man/", "cmake/", "packaging/", ".ci/", "LICENSES/")


# Facts stated in several files, each in the words that the code does it
# by, and the files: blanks, line ends and a comment's # count as one blank.
STATED = [
    ("0 for half the cores that it may use, rounded up",
     ["packaging/release.py", "cmake/modules/Packaging.cmake"]),
    ("by default, 0, half the cores that it may use, rounded up, so one at least", ["RELEASING.md"]),
    ("the README inside the static archives, the zip and the `.rpm` (the `.deb` holds none)", ["RELEASING.md"]),
    ("The README of the static archives, the zip and the .rpm (the .deb holds none)",
     ["cmake/modules/Packaging.cmake"]),
]


def table_rows(text, heading):
    """The rows of the table whose header row begins with the cells HEADING,
    a line each, or none where there is no such table."""
    return text.split(f"| {heading} |", 1)[1].split("\n\n", 1)[0].splitlines()[2:] if f"| {heading} |" in text else []


def table_names(text, heading_cell):
    """The names in backticks of the first column of the table whose header
    row begins with HEADING_CELL."""
    rows = table_rows(text, heading_cell)
    return {name for row in rows for name in re.findall(r"`([^`]+)`", row.split("|")[1])}


def main():
    faults = []
    for doc in DOCS:
        for path in re.findall(r"`([^`\s<>*$]+)`", open(doc).read()):
            path = path.split(":")[0].rstrip(".,")
            if path.startswith(TOP) and not os.path.exists(path):
                faults.append(f"{doc} names {path}, which the tree does not hold")
    groups = set(subprocess.run([sys.executable, "tests/diamond_test.py", "--groups"], capture_output=True,
                                text=True, check=True).stdout.split())
    tabled = table_names(open("CONTRIBUTING.md").read(), "test") - {"version", "architectures"}
    faults += [f"CONTRIBUTING.md's table of the tests lacks the group {g}" for g in sorted(groups - tabled)]
    faults += [f"CONTRIBUTING.md's table of the tests names {g}, which is no group" for g in sorted(tabled - groups)]
    settings = set(re.findall(r"^diamond_(?:release|signing)_setting\((\w+)", open("cmake/modules/ReleaseSettings.cmake").read(),
                              re.M))
    faults += [f"NAMED in .ci/diamond_ci/downloads.py has no row for the release setting {s}"
               for s in sorted(settings - set(NAMED) - {"DIAMOND_SIGNING_KEY"})]
    faults += [f"NAMED in .ci/diamond_ci/downloads.py has a row for {s}, which is no release setting"
               for s in sorted(set(NAMED) - settings)]
    tabled = table_names(open("RELEASING.md").read(), "setting")
    faults += [f"RELEASING.md's table of the settings lacks {s}" for s in sorted(settings - tabled)]
    faults += [f"RELEASING.md's table of the settings names {s}, which is no setting" for s in sorted(tabled - settings)]
    manual = open("man/diamond.1.in").read()
    status = manual.split(".SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    readme = " ".join(open("README.md").read().split())
    quoted = re.findall(r"^\.B (diamond: .+)$", status, re.M)
    if not quoted:
        faults.append("the manual page's EXIT STATUS quotes no diagnostic")
    faults += [f"README.md does not quote the diagnostic `{q}` that the manual page's EXIT STATUS gives"
               for q in quoted if f"`{q}`" not in readme]
    packaging_doc, steps = open("PACKAGING.md").read(), open(".ci/run").read()
    recipes_rows = "\n".join(table_rows(packaging_doc, "family | in `build/recipes/`"))
    checks_rows = "\n".join(table_rows(packaging_doc, "family | check"))
    families = sorted(entry for entry in os.listdir("packaging") if os.path.isfile(f"packaging/{entry}/recipe.json"))
    for family in families:
        if f"`packaging/{family}/" not in recipes_rows:
            faults.append(f"PACKAGING.md's table of recipes has no row made from packaging/{family}/")
        if f"`.ci/{family}_check.py`" not in checks_rows:
            faults.append(f"PACKAGING.md's table of checks has no row for .ci/{family}_check.py")
        if not re.search(rf"^step_\w+\(\) {{.* \.ci/{family}_check\.py\b", steps, re.M):
            faults.append(f"no step of .ci/run runs .ci/{family}_check.py, the check of packaging/{family}/")
    for phrase, files in STATED:
        faults += [f"{file} does not say \"{phrase}\"" for file in files
                   if phrase not in " ".join(re.sub(r"^\s*#", " ", open(file).read(), flags=re.M).split())]
    for file in subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split():
        try:
            lines = open(file, encoding="utf-8").read().splitlines()
        except (UnicodeDecodeError, IsADirectoryError):
            continue
        faults += [f"{file}:{number}: a line of {len(line)} characters, more than lintian's 512"
                   for number, line in enumerate(lines, 1) if len(line) > 512]
    for fault in faults:
        print(fault)
    print(f"   docs: {len(DOCS)} files, {len(groups)} test groups, {len(settings)} release settings, "
          f"{len(families)} families"
          + (": faults above" if faults else ", all as the tree has them"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
