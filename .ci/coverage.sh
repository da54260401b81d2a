#!/usr/bin/env bash
# The lines and branches of src/ that the README's tests run, as gcovr counts
# them: once with every test tool, and once as a plain machine has it, with
# strace, valgrind and groff hidden. It reports; it sets no figure to reach.
# What stays dark, and why, is listed in CONTRIBUTING.md. injected-faults
# cannot run on a coverage build: at exit, after the program has closed
# standard output, libgcov writes its counts through that same descriptor,
# which strace then counts and fails as the program's.
#   bash .ci/coverage.sh SCRATCH
cd "$(dirname "$0")/.."
. .ci/lib.sh
scratch=$1
command -v gcovr >/dev/null || fail "gcovr is not installed (Debian's package gcovr)"
git clone -q . "$scratch/clone"
cd "$scratch/clone"
hide_tools
for tools in every hidden; do
  if [ "$tools" = every ]; then set --; require=ON; else set -- "${hidden_tools[@]}"; require=OFF; fi
  # Unoptimised, so that each line's count is its own.
  CXXFLAGS=--coverage LDFLAGS=--coverage quiet cmake --fresh -B build -DCMAKE_BUILD_TYPE=Debug \
    -DDIAMOND_TEST_REQUIRE_TOOLS=$require
  find build -name '*.gcda' -delete
  doc_command readme-test
  env "$@" bash -c "$copied -E '^injected-faults\$'" >"$scratch/test-$tools.log" 2>&1 ||
    { cat "$scratch/test-$tools.log"; fail "the tests failed on the coverage build ($tools tools)"; }
  if [ "$tools" = every ]; then echo "   with every test tool:"; else echo "   with strace, valgrind and groff hidden:"; fi
  for metric in "" --branches; do
    # shellcheck disable=SC2086
    gcovr --root . --filter 'src/' --exclude-unreachable-branches --exclude-throw-branches $metric \
      --txt - build/CMakeFiles/diamond.dir | sed -n '/^File/,$p' | sed 's/^/     /'
  done
done
