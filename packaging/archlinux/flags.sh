#!/usr/bin/env bash
# Arch Linux's compile flags, as makepkg.conf beside this file sets them, on
# this machine's compiler with build type None and warnings as errors.
#   bash packaging/archlinux/flags.sh SCRATCH     from the top of the checkout
cd "$(dirname "$0")/../.."
. .ci/lib.sh
scratch=$1
build=$scratch/build
CXXFLAGS=$(makepkg_conf CXXFLAGS) LDFLAGS=$(makepkg_conf LDFLAGS) cmake --fresh -B "$build" \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_VERBOSE_MAKEFILE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$scratch/configure.log" 2>&1
if grep -q -i 'warning' "$scratch/configure.log"; then cat "$scratch/configure.log"; fail "configure warned"; fi
grep 'Hardening' "$scratch/configure.log"
cmake --build "$build" --clean-first >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "the build failed"; }
compiled=$(our_options "$scratch/configure.log" compile) || fail "configure said nothing of its hardening"
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$scratch/build.log" "$compile_line" $(makepkg_conf CXXFLAGS) $compiled
# Theirs is -Wp,-D_FORTIFY_SOURCE=3; ours would stand on its own.
if grep -E -- "$compile_line" "$scratch/build.log" | grep -q -E -- ' -[UD]_FORTIFY_SOURCE'; then
  fail "_FORTIFY_SOURCE defined twice"
fi
quiet ctest --test-dir "$build" -R '^hardening$' --output-on-failure
