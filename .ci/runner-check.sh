#!/usr/bin/env bash
# The test runner itself, in parts, each a function below: a tool that is
# missing or cannot work (tools), a facility that a case lacks (facility), a
# program that hangs (hangs), a runner ended by a signal or killed outright
# (ended).
#   bash .ci/runner-check.sh SCRATCH                   every part, on the clang preset's build
#   bash .ci/runner-check.sh SCRATCH PROGRAM PART...   those parts, facility on PROGRAM
cd "$(dirname "$0")/.."
. .ci/lib.sh
scratch=$1
program=${2-build-clang/diamond}

printf '#!/bin/sh\nexec sleep 600\n' >"$scratch/hangs"
chmod +x "$scratch/hangs"
# Every process that the runner starts inherits the mark, the program's too.
mark=DIAMOND_HARNESS_MARK=$scratch
leftovers() { grep -l -s -a "$mark" /proc/[0-9]*/environ || true; }
# Whether a case's program hangs: a process of the runner's, with the mark,
# that sleeps.
hanging() {
  local environ
  for environ in $(leftovers); do
    [ "$(cat "${environ%/environ}/comm" 2>/dev/null)" != sleep ] || return 0
  done
  return 1
}
none_left() { [ -z "$(leftovers)" ]; }
log=$scratch/hang.log

# The clang preset built with and without the tools required: a groff that
# is missing and a strace that cannot trace.
tools() {
  cc -O2 -Wall -Wextra -Werror -o "$scratch/no-ptrace" .ci/no-ptrace.c
  for setting in OFF:Skipped ON:Failed; do
    outcome=${setting#*:}
    DIAMOND_TEST_REQUIRE_TOOLS=${setting%:*} quiet cmake --preset clang --fresh
    cmake -N -L build-clang | grep -qx "DIAMOND_TEST_REQUIRE_TOOLS:BOOL=${setting%:*}" ||
      fail "the clang preset did not take DIAMOND_TEST_REQUIRE_TOOLS=${setting%:*}"
    quiet cmake --build --preset clang
    DIAMOND_TEST_GROFF=/nonexistent/groff "$scratch/no-ptrace" \
      ctest --preset clang -R '^(manual|injected-faults)$' >"$scratch/tools.log" 2>&1 || true
    for test in manual injected-faults; do
      grep -q "$test .*$outcome" "$scratch/tools.log" ||
        { cat "$scratch/tools.log"; fail "$test was not $outcome"; }
    done
  done
}

# A facility that the machine lacks, on PROGRAM.
facility() {
  # A case whose facility this machine lacks is skipped, and is a failure that
  # fails its group where tools are required: /dev/full hidden behind a
  # read-only file, in mount and user namespaces of the check's own.
  : >"$scratch/no-full"
  for setting in 0:0:SKIP 1:1:FAIL; do
    IFS=: read -r require wanted verdict <<<"$setting"
    status=0
    # shellcheck disable=SC2016 # the inner shell's own $0 and $@
    DIAMOND_TEST_REQUIRE_TOOLS=$require unshare -rm sh -c \
      'mount --bind "$0" /dev/full && mount -o remount,bind,ro /dev/full && exec "$@"' "$scratch/no-full" \
      python3 tests/diamond_test.py "$program" io-errors >"$scratch/no-full.log" 2>&1 || status=$?
    if [ "$status" != "$wanted" ] || ! grep -qF "$verdict input b'3\\n' onto a full device: /dev/full cannot be opened here" \
      "$scratch/no-full.log"; then
      cat "$scratch/no-full.log"
      fail "a case lacking /dev/full, with DIAMOND_TEST_REQUIRE_TOOLS=$require, was not a $verdict in a group of status $wanted"
    fi
  done
}

# A program that hangs fails its case by name at its limit, scaled by the
# time factor.
hangs() {
  # Each group whose cases run the program directly, side by side: each fails
  # its first case by name, at that case's limit of a few seconds, and ends
  # there, so that its only failure is that one. Each group is ended at 20 s,
  # four times that limit, so that a runner that goes on past a time-out fails
  # here in seconds, by a second FAIL or by none that names the limit.
  quick_groups=(drawing reading limits io-errors rest-of-input terminal call-counts)
  # Each job waited for by its own id: wait -n loses jobs that end together.
  local started=()
  for group in "${quick_groups[@]}"; do
    env "$mark" timeout 20 python3 tests/diamond_test.py "$scratch/hangs" "$group" >"$scratch/hang-$group.log" 2>&1 &
    started+=($!)
  done
  for job in "${started[@]}"; do
    if wait "$job"; then fail "a group passed a program that hangs"; fi
  done
  # The limit is the runner's own (QUICK in tests/harness.py), as the first
  # group names it; every group must name the same.
  limit=$(sed -n 's/^FAIL .*: ran past its limit: \([0-9]*\) s: .*/\1/p' "$scratch/hang-${quick_groups[0]}.log" | head -n1)
  for group in "${quick_groups[@]}"; do
    if [ -z "$limit" ] || [ "$(grep -c "^FAIL" "$scratch/hang-$group.log")" != 1 ] ||
      ! grep -q "^FAIL .*: ran past its limit: $limit s: " "$scratch/hang-$group.log"; then
      cat "$scratch/hang-$group.log"
      fail "$group did not end at its first case, timed out at ${limit:-a limit} s by its name"
    fi
  done
  ((limit * 4 <= 20)) || fail "the runner's limit, $limit s, is more than a quarter of the 20 s that each group is given here"
  # The time factor scales the limits.
  env "$mark" DIAMOND_TEST_TIME_FACTOR=2 python3 tests/diamond_test.py "$scratch/hangs" limits >"$log" 2>&1 || true
  grep -q "^FAIL input b'-2147483649' draws nothing: ran past its limit: $((limit * 2)) s: " "$log" ||
    { cat "$log"; fail "a time factor of 2 did not make the limit $((limit * 2)) s"; }
  within_a_minute none_left || fail "a timed-out case left processes running: $(leftovers)"
}

# A runner ended by a signal leaves nothing running, and one killed outright
# has put out its report so far.
ended() {
  env "$mark" python3 tests/diamond_test.py "$scratch/hangs" limits >"$log" 2>&1 &
  within_a_minute hanging || fail "no case of the runner started the program that hangs"
  kill -TERM $!
  wait $! || true
  within_a_minute none_left || fail "an ended runner left processes running: $(leftovers)"

  # A runner killed outright, as CTest kills a group at its TIMEOUT, has
  # already put out the lines of the cases that failed before, however Python
  # buffers a pipe when PYTHONUNBUFFERED is not set: here a stand-in
  # that draws nothing, and hangs once its input holds a blank.
  # shellcheck disable=SC2016 # its own shell's
  printf '#!/bin/sh\nread -r line\ncase "$line" in *" "*) exec sleep 600 ;; esac\n' >"$scratch/hangs-later"
  chmod +x "$scratch/hangs-later"
  mkfifo "$scratch/report"
  cat "$scratch/report" >"$log" &
  reader=$!
  env -u PYTHONUNBUFFERED "$mark" DIAMOND_TEST_SYSTEM=Linux python3 tests/diamond_test.py "$scratch/hangs-later" reading >"$scratch/report" 2>&1 &
  runner=$!
  within_a_minute hanging || fail "no case of the runner started the program that hangs"
  kill -KILL "$runner"
  { wait "$runner" "$reader"; } 2>/dev/null || true
  for environ in $(leftovers); do environ=${environ#/proc/}; kill -KILL "${environ%/environ}" 2>/dev/null || true; done
  grep -q "^FAIL input b'3'$" "$log" || { cat "$log"; fail "a killed runner lost the report of the cases before"; }
}

if (($# > 2)); then parts=("${@:3}"); else parts=(tools facility hangs ended); fi
for part in "${parts[@]}"; do "$part"; done
