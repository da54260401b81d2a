#!/usr/bin/env bash
# Run by .ci/run's no-pseudo-terminals step inside a chroot with no
# pseudo-terminals: the terminal cases are reported skipped in CTest's summary
# with their reason, every other test still passes, and where tools are
# required the terminal test fails, with the reason.
#   bash .ci/no-terminal.sh      from the top of the checkout
cd "$(dirname "$0")/.."
. .ci/lib.sh
quiet cmake -B build -DDIAMOND_TEST_REQUIRE_TOOLS=OFF && quiet cmake --build build
ctest --test-dir build >ctest.log 2>&1 || { cat ctest.log; fail "a test failed without pseudo-terminals"; }
grep -E "terminal .*Skipped" ctest.log || { cat ctest.log; fail "the terminal test was not skipped"; }
grep "SKIP: no pseudo-terminal can be opened here" build/Testing/Temporary/LastTest.log ||
  fail "the skipped terminal test gave no reason"
quiet cmake -B build -DDIAMOND_TEST_REQUIRE_TOOLS=ON
if ctest --test-dir build -R "^terminal\$" --output-on-failure >ctest.log 2>&1; then fail "it passed"; fi
grep "FAIL: no pseudo-terminal can be opened here" ctest.log || { cat ctest.log; fail "no reason given"; }
