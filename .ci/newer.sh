#!/usr/bin/env bash
# Run inside a chroot of a newer Debian by .ci/run's trixie and forky steps:
# the README's test command with g++ and with clang++, warnings as errors and
# every tool required; the sanitize, libcxx and amd64 workflows, whose .deb
# and .rpm this release's own lintian and rpmlint check; and every
# compiler's instructions a byte. Each build skips only what .ci/skips allows.
#   bash .ci/newer.sh      from the top of the checkout
cd "$(dirname "$0")/.."
. .ci/lib.sh
for compiler in g++:plain clang++:clang; do
  CXX=${compiler%:*} CXXFLAGS=-Werror quiet cmake -B build -DDIAMOND_TEST_REQUIRE_TOOLS=ON
  doc_command readme-test
  CXX=${compiler%:*} CXXFLAGS=-Werror bash -c "$copied" >build.log 2>&1 ||
    { cat build.log; fail "the README test command with ${compiler%:*}"; }
  tail -3 build.log
  only_expected_skips build "${compiler#*:}"
  rm -rf build
done
for preset in sanitize:sanitize libcxx:clang amd64:plain; do
  cmake --workflow --preset "${preset%:*}" --fresh >build.log 2>&1 || { cat build.log; fail "the ${preset%:*} workflow"; }
  grep -E "tests passed|lintian|rpmlint" build.log
  only_expected_skips "build-${preset%:*}" "${preset#*:}"
done
python3 bench/run.py --compilers --pairs 0
