# What the shell steps of .ci/run share (the Python checks share
# .ci/diamond_ci/); sourced from the top of the checkout, under LC_ALL=C.
# Its variables are read, and scratch set, by the scripts that source it.
# shellcheck shell=bash disable=SC2034,SC2154 # shared
set -euo pipefail
export LC_ALL=C

fail() { echo "$*"; exit 1; }

# Runs a command with its output kept aside, and shows the output's last
# lines only where the command fails, so that a failing step says why.
quiet() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if ((status)); then
    echo "   $* ended with status $status; its last lines:"
    tail -n 60 "$log" | sed 's/^/     /'
  fi
  rm -f "$log"
  return "$status"
}

# Ends a step that changes this machine unless it runs as root. How each
# changes it is said once, in .ci/run's table of the steps, which --list prints.
changes_host() {
  [ "$(id -u)" = 0 ] || fail "this step changes the machine it runs on (bash .ci/run --list says how), so it runs only as root"
}

# The architectures of packaging/architectures.json that match the
# conditions given, one a line: architectures rpm archive=main --print linux
# (.ci/architectures.py says how).
architectures() { python3 .ci/architectures.py "$@"; }

# The version that the downloads are named for, a release's or a snapshot's,
# as configure records it in the build folder $1's release facts, and the
# release's name: sets version and release.
release_of() {
  version=$(python3 .ci/for_shell.py version "$1") || fail "$version"
  release=diamond-$version
}
# Packages and tarballs are dated by the commit, as reproducible builds date them.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# A clone of the commit in folder $1, and in it the release tarball, made by
# the dist target: prints the tarball's path.
make_tarball() {
  git clone -q . "$1"
  (cd "$1" && quiet cmake -B build && quiet cmake --build build --target dist) >&2
  release_of "$1/build"
  echo "$1/build/$release.tar.gz"
}

# Runs the command "$@" ten times a second until it succeeds, for a minute
# at most: fails only where it never did, so that a busy machine only waits.
within_a_minute() {
  local _
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The settings that hide the test tools that a plain machine lacks: sets
# hidden_tools.
hide_tools() { mapfile -t hidden_tools < <(python3 .ci/for_shell.py hidden-tools); }

# The command of the docs that COMMANDS in .ci/diamond_ci/process.py names $1, as a user
# copies it from there: sets copied, or ends the script.
doc_command() { copied=$(python3 .ci/for_shell.py command "$1") || fail "no command $1"; }

# What every dynamically linked program that CI builds must show, whatever
# configure or a distribution's flags applied: every mark that the hardening
# test knows (ELF_MARKS in tests/diamond_test.py), for every toolchain that CI
# knows makes them.
export DIAMOND_TEST_HARDENING_MARKS=every

# Fails on any skip in the tests' log of the build folder $1 that a build of
# the kind $2 may not make, as .ci/skips lists them ("plain" may make only
# those of every kind).
only_expected_skips() { python3 .ci/for_shell.py expected-skips "$1" "$2" || exit 1; }

# What a script undoes however it ends: functions, each named by at_exit,
# run at its exit in turn, the last named first. Each script adds its own,
# and none replaces another's.
exit_functions=()
at_exit() { exit_functions=("$1" "${exit_functions[@]}"); }
run_at_exit() {
  local function
  for function in "${exit_functions[@]}"; do "$function" || true; done
}
trap run_at_exit EXIT
