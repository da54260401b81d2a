# What the steps of .ci/run and the distributions' checks beside their
# recipes share; sourced from the top of the checkout, under LC_ALL=C.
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
# as configure records it in the cache of the build folder $1, and the
# release's name: sets version and release.
release_of() {
  version=$(sed -n 's/^DIAMOND_VERSION:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$version" ] || fail "$1 is not a configured build folder"
  release=diamond-$version
}
# Packages and tarballs are dated by the commit, as reproducible builds date them.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

# Fails unless the files $1 and $2 are the same bytes, and shows how they
# differ where they do not, as diffoscope tells it.
same_bytes() { python3 .ci/shared.py same-bytes "$1" "$2" || exit 1; }

# Ends a check at once, in one line, where this machine lacks a command that
# it needs, each named with the Debian package that brings it, as
# packaging/tools.txt says.
requires() {
  local command package missing=()
  for command; do
    command -v "$command" >/dev/null 2>&1 && continue
    package=$(awk -v command="$command" '$1 == command { print $2 }' packaging/tools.txt)
    missing+=("$command (${package:-not in packaging/tools.txt})")
  done
  ((${#missing[@]} == 0)) || fail "this check needs ${missing[*]}, which this machine lacks"
}

# The unprivileged user that builds as a distribution's build daemon does.
as_builder() { python3 .ci/shared.py as-builder "$@"; }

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

# The test tools that a plain machine lacks, each hidden by naming it where
# none is: the tests then skip what needs it, as there.
hidden_tools=(DIAMOND_TEST_STRACE=/nonexistent/strace DIAMOND_TEST_VALGRIND=/nonexistent/valgrind
  DIAMOND_TEST_GROFF=/nonexistent/groff)

# A command of the user's file $2 (README.md by default), found by its
# pattern $1, as a user copies it from there.
file_command() {
  grep -m1 -x -- "$1" "${2-README.md}" || fail "${2-README.md} has no command $1"
}
readme_test_pattern='cmake -B build && cmake --build build && ctest .*'
release_pattern='cmake -B build && cmake --build build --target release'
# Each family's command in PACKAGING.md that builds its package from the
# downloads, run in a copy of build/recipes/.
debian_pattern='mkdir diamond && cp -r debian diamond/ && cd diamond && uscan .*'
fedora_pattern='rpmbuild .* -ba [^ ]*'
archlinux_pattern='gpg --import keys/pgp/\*.asc && makepkg .*'

# Fails unless every line of the build log $1 that matches the pattern $2 (a
# compile or a link) has each option after them, and defines _FORTIFY_SOURCE
# once at most: a distribution's level, or ours, never both.
every_line_has() {
  local log=$1 pattern=$2 lines option
  shift 2
  lines=$(grep -E -- "$pattern" "$log") || fail "no line of $log matches $pattern"
  for option; do
    if grep -v -q -F -- " $option " <<<"$lines"; then fail "a line of $log lacks $option"; fi
  done
  if grep -q -E -- '-D_FORTIFY_SOURCE=.*-D_FORTIFY_SOURCE=' <<<"$lines"; then
    fail "a line of $log defines _FORTIFY_SOURCE twice"
  fi
}
compile_line=' -c .*\.cpp$'
link_line=' -o diamond( |$)'

# The hardening options that our CMake added to a build, as its configure
# line "Hardening (...): applied: ...;" in the build log $1 names them (less
# what it notes in parentheses), each as a line of kind $2 (compile or link)
# carries it; fails where the log has no such line.
our_options() {
  local line option ours noted=
  line=$(grep -m1 -o -E -- '-- Hardening( \([^)]*\))?: applied: [^;]*' "$1") || return 1
  read -r -a ours <<<"${line#*applied: }"
  for option in "${ours[@]}"; do
    if [[ $option == "("* ]]; then noted=1; fi
    if [ -n "$noted" ]; then
      if [[ $option == *")" ]]; then noted=; fi
      continue
    fi
    case $2:$option in
      compile:PIE) echo -fPIE ;;
      link:PIE) echo -pie ;;
      link:-z,*) echo "-Wl,$option" ;;
      compile:static | link:static | compile:-z,* | link:-D*) ;;
      *) echo "$option" ;;
    esac
  done
}

# What Arch Linux's makepkg.conf beside its recipe sets for the variable $1,
# read as makepkg reads it.
# shellcheck disable=SC2016 # its own shell's
makepkg_conf() { bash -c '. "$0" && echo ${!1}' packaging/archlinux/makepkg.conf "$1"; }

# What every dynamically linked program that CI builds must show, whatever
# configure or a distribution's flags applied: every mark that the hardening
# test knows (ELF_MARKS in tests/diamond_test.py), for every toolchain that CI
# knows makes them.
export DIAMOND_TEST_HARDENING_MARKS=every

# The hardening test on a distribution's packaged program $1, with scratch
# folder $2: whatever its flags chose, it must show those marks.
packaged_hardening() {
  DIAMOND_TEST_HARDENING=$DIAMOND_TEST_HARDENING_MARKS DIAMOND_TEST_COMMENT_REMOVED=1 \
    python3 tests/diamond_test.py "$1" hardening >"$2/hardening.log" ||
    { cat "$2/hardening.log"; fail "$1 is not hardened"; }
}

# Fails on any skip in the tests' log of the build folder $1 that a build of
# the kind $2 may not make, as .ci/skips lists them ("plain" may make only
# those of every kind).
only_expected_skips() {
  local log=$1/Testing/Temporary/LastTest.log skips
  [ -f "$log" ] || fail "$1 has no tests' log"
  skips=$(sed -n 's/^SKIP:\{0,1\} //p' "$log" |
    grep -v -E -f <(awk -v kind="$2" '!/^#/ && ($1 == kind || $1 == "every") { sub(/^[^ ]+ +/, ""); print }' .ci/skips) || true)
  [ -z "$skips" ] || fail "the $2 build's tests skipped what .ci/skips does not allow it:"$'\n'"$skips"
}

# A distribution's build log: every test passed, and none was skipped.
all_tests_passed() {
  grep -q '100% tests passed' "$1" || fail "the tests in $1 did not all pass"
  if grep -q -e '\*\*\*Skipped' -e 'The following tests did not run' "$1"; then fail "a test in $1 was skipped"; fi
}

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
stop_gpg_agent() { gpgconf --kill gpg-agent 2>/dev/null; }

# The release settings that CI makes its releases with, as configure
# options in ci_settings (.ci/shared.py says which).
load_ci_settings() { mapfile -t ci_settings < <(python3 .ci/shared.py settings); }

# A throwaway key in GNUPGHOME for the user NAME, of algorithm $2, usage $3
# and expiry $4, with the passphrase $5 or none: prints its fingerprint.
new_key() { python3 .ci/shared.py key "$@"; }

served=()
stop_serving() { kill "${served[@]}" 2>/dev/null; }
# Serves the folder $1 over plain http on a loopback port of its own, as a
# download site would, until the check ends: sets url to its address.
serve() {
  local port=$scratch/served-port
  python3 -u .ci/serve.py "$1" >"$port" 2>/dev/null &
  served+=("$!")
  ((${#served[@]} > 1)) || at_exit stop_serving
  within_a_minute test -s "$port" || fail "the loopback server for $1 did not start"
  url=http://127.0.0.1:$(cat "$port")
}

# A release folder of the commit, not yet signed, in a clone of it in
# $scratch/clone: the source tarball and its SHA256SUMS in $folder, and an
# empty GNUPGHOME of its own in $scratch, whose gpg-agent ends with the check.
unsigned_release() {
  export GNUPGHOME=$scratch/gnupg
  mkdir -p "$scratch"
  at_exit stop_gpg_agent
  folder=$(python3 .ci/shared.py unsigned "$scratch") || fail "no unsigned release could be made"
  release_of "$scratch/clone/build"
}

# A release of the commit, signed with a throwaway Ed25519 key as
# RELEASING.md signs one, and served on loopback as DIAMOND_DOWNLOAD_URL:
# the source tarball and its SHA256SUMS in $folder, served at $url, signed by
# $key from GNUPGHOME in $scratch, and the recipes that the recipes target
# wrote for it in $recipes; $pristine holds the folder as signed.
signed_release() {
  unsigned_release
  key=$(new_key release ed25519 sign 1d)
  serve "$folder"
  load_ci_settings
  quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" "${ci_settings[@]}" -DDIAMOND_SIGNING_KEY="$key" \
    -DDIAMOND_DOWNLOAD_URL="$url"
  quiet cmake --build "$scratch/clone/build" --target sign || fail "signing failed"
  quiet cmake --build "$scratch/clone/build" --target recipes || fail "the recipes could not be written"
  recipes=$scratch/clone/build/recipes
  pristine=$scratch/pristine
  cp -r "$folder" "$pristine"
}

# A detached, armoured signature of the file $2 by the key $1, beside it.
sign_as() { gpg --batch --yes --armor --detach-sign --local-user "$1!" --output "$2.asc" "$2"; }

# One byte of the file $1, whatever it was, made another.
change_byte() {
  local byte
  byte=$(od -An -tu1 -j100 -N1 "$1")
  printf '%b' "\\0$(printf %03o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek=100 conv=notrunc status=none
}

# The served folder as signed again, after a fault made in it.
restore_release() { rm -rf "$folder" && cp -r "$pristine" "$folder"; }

# Fails unless the command given fails: a fault that a verifier must refuse,
# as $1 says.
refuses() {
  local what=$1
  shift
  if "$@" >"$scratch/refused.log" 2>&1; then cat "$scratch/refused.log"; fail "passed $what"; fi
}
