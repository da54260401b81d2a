#!/usr/bin/env bash
# The test runner itself, in parts, each a function part_<name> below, in
# their order there: a tool that is missing or cannot work (tools), a group
# that has no meaning for the build or lacks its tool (verdicts), a facility
# that a case lacks (facility), a program that hangs (hangs), one that leaves
# a process running (lingering), a runner ended by a signal or killed
# outright (ended).
#   bash .ci/runner-check.sh SCRATCH                   every part, on the clang preset's build
#   bash .ci/runner-check.sh SCRATCH PROGRAM PART...   those parts, on PROGRAM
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
part_tools() {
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

# A group that has no meaning for the build is skipped, tools required or
# not: io-errors-memcheck with memcheck turned off. One whose tool is missing
# is skipped, or failed where tools are required: the same with no valgrind.
part_verdicts() {
  for setting in MEMCHECK=0:0:77:SKIP:"memcheck is turned off (DIAMOND_TEST_MEMCHECK)" \
    MEMCHECK=0:1:77:SKIP:"memcheck is turned off (DIAMOND_TEST_MEMCHECK)" \
    VALGRIND=/nonexistent/valgrind:0:77:SKIP:"valgrind is not installed (Debian's package valgrind)" \
    VALGRIND=/nonexistent/valgrind:1:1:FAIL:"valgrind is not installed (Debian's package valgrind), and DIAMOND_TEST_REQUIRE_TOOLS requires it"; do
    IFS=: read -r fact require wanted verdict line <<<"$setting"
    status=0
    env "DIAMOND_TEST_$fact" DIAMOND_TEST_REQUIRE_TOOLS="$require" \
      python3 tests/diamond_test.py "$program" io-errors-memcheck >"$scratch/verdict.log" 2>&1 || status=$?
    if [ "$status" != "$wanted" ] || [ "$(head -n1 "$scratch/verdict.log")" != "$verdict: $line" ]; then
      cat "$scratch/verdict.log"
      fail "io-errors-memcheck with DIAMOND_TEST_$fact and DIAMOND_TEST_REQUIRE_TOOLS=$require did not end with status $wanted, saying $verdict: $line"
    fi
  done
}

# A facility that the machine lacks, on PROGRAM.
part_facility() {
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
part_hangs() {
  # Each group whose cases run the program directly, side by side: each fails
  # its first case by name, at that case's limit of a few seconds, and ends
  # there, so that its only failure is that one. Each group is ended at 20 s,
  # four times that limit, so that a runner that goes on past a time-out fails
  # here in seconds, by a second FAIL or by none that names the limit.
  quick_groups=(drawing reading limits io-errors rest-of-input terminal call-counts)
  # Meanwhile, the time factor scales the limits, as they are said and as
  # they are kept, of a case that waits for the program (limits) and of one
  # that counts its calls meanwhile (call-counts).
  local factored=()
  for group in limits call-counts; do
    (
      begun=$SECONDS
      env "$mark" DIAMOND_TEST_TIME_FACTOR=2 python3 tests/diamond_test.py "$scratch/hangs" "$group" \
        >"$scratch/factor-$group.log" 2>&1 || true
      echo "$((SECONDS - begun))" >"$scratch/factor-$group.took"
    ) &
    factored+=($!)
  done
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
  for job in "${factored[@]}"; do wait "$job"; done
  for group in limits call-counts; do
    grep -q "^FAIL .*: ran past its limit: $((limit * 2)) s: " "$scratch/factor-$group.log" ||
      { cat "$scratch/factor-$group.log"; fail "a time factor of 2 did not make $group's limit $((limit * 2)) s"; }
    (($(cat "$scratch/factor-$group.took") >= limit * 2)) ||
      fail "$group, with a time factor of 2, ended its case in $(cat "$scratch/factor-$group.took") s, before its limit of $((limit * 2)) s"
  done
  within_a_minute none_left || fail "a timed-out case left processes running: $(leftovers)"
}

# A process that a case's program leaves running is ended with its case,
# before the next case starts: here a stand-in that draws nothing, leaves a
# sleep behind, and notes whether the sleep of the case before it is still
# running, a second after its case ended at the latest.
part_lingering() {
  rm -f "$scratch/left" "$scratch/lingered" "$scratch/runs"
  # shellcheck disable=SC2016 # its own shell's
  printf '%s\n' '#!/bin/sh' 'dir=$(dirname "$0")' 'echo run >>"$dir/runs"' \
    'running() { [ -r "/proc/$1/stat" ] && read -r _ comm state _ <"/proc/$1/stat" && [ "$comm" = "(sleep)" ] && [ "$state" != Z ]; }' \
    'if old=$(cat "$dir/left" 2>/dev/null) && [ ! -e "$dir/lingered" ]; then' \
    '  i=0; while running "$old" && [ $i -lt 100 ]; do sleep 0.01; i=$((i + 1)); done' \
    '  ! running "$old" || echo "$old" >"$dir/lingered"' \
    'fi' \
    'sleep 600 </dev/null >/dev/null 2>&1 &' 'echo $! >"$dir/left"' >"$scratch/leaves-sleep"
  chmod +x "$scratch/leaves-sleep"
  env "$mark" python3 tests/diamond_test.py "$scratch/leaves-sleep" reading >"$log" 2>&1 || true
  (($(wc -l <"$scratch/runs") > 1)) || { cat "$log"; fail "the runner ran the stand-in that leaves a sleep behind only once"; }
  [ ! -e "$scratch/lingered" ] || fail "the sleep that a case's program left ran on into the next case"
  within_a_minute none_left || fail "a case's program left processes running after the group: $(leftovers)"
}

# A runner ended by a signal leaves nothing running, and one killed outright
# has put out its report so far.
part_ended() {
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

if (($# > 2)); then
  parts=("${@:3}")
else
  mapfile -t parts < <(sed -n 's/^part_\([a-z]*\)() .*/\1/p' "${BASH_SOURCE[0]}")
fi
for part in "${parts[@]}"; do
  declare -F "part_$part" >/dev/null || fail "no part $part of the runner's check"
  "part_$part"
done
