#!/usr/bin/env bash
# Debian's recipe as a packager meets it, on Debian 12 or 13: a release
# signed with a throwaway key and served on loopback, the recipe that the
# recipes target wrote for it, and PACKAGING.md's command for Debian, run as
# an unprivileged user; what must hold of it is said beside each check below.
#   bash packaging/debian/check.sh SCRATCH [ROOT]   from the top of the checkout, as root
# ROOT is the tarball of a Debian 12 root for autopkgtest, which is not run,
# and says so, without it.
cd "$(dirname "$0")/../.."
. .ci/lib.sh
. .ci/chroots.sh
scratch=$1 root=${2-}
requires useradd runuser dpkg-buildpackage dh blhc \
  hardening-check uscan lintian gpg python3 \
  aarch64-linux-gnu-g++ ${root:+autopkgtest newuidmap}
changes_host
signed_release
distro=$scratch/distro
cp -r "$recipes" "$distro"
tree=$distro/diamond
as_builder true
chown -R builder: "$distro"
as_builder sh -c "cd '$distro' && $(file_command "$debian_pattern" PACKAGING.md)" >"$distro/build.log" 2>&1 ||
  { cat "$distro/build.log"; fail "PACKAGING.md's command for Debian failed"; }
# gpgv's verdict (Debian 12), or sopv's line of the key that signed (Debian 13).
grep -q -e 'Good signature from "diamond release' -e "^[^ ]* $key " "$distro/build.log" ||
  fail "uscan verified no signature by $key"
all_tests_passed "$distro/build.log"
grep -q " diamond_$version.orig.tar.gz.asc\$" "$distro/diamond_$version-1.dsc" || fail "the .dsc lacks the tarball's signature"

# Lintian, as an upload to unstable meets it, shows no tag but these: the
# tag, the lintians that show it (12, 13, testing, or every), and why.
allowed_tags='initial-upload-closes-no-bugs every CI uploads no package, so closes no ITP
debian-watch-uses-insecure-uri every only loopback serves CI'"'"'s release, over plain http
newer-standards-version 12,13 the recipe meets testing'"'"'s policy, newer than this lintian knows
older-debian-watch-file-standard testing uscan 2.23 of Debian 12 and 13 reads no watch file past version 4
package-uses-old-debhelper-compat-version testing debhelper 13.11 of Debian 12 has no compat 14
redundant-priority-optional-field testing Debian 12'"'"'s lintian asks for Priority
redundant-rules-requires-root-no-field testing Debian 12'"'"'s lintian asks for Rules-Requires-Root'
# lint WHICH FILE...: the lintian of Debian 12 or 13 (WHICH, the one here)
# or of testing, which runs in its chroot. As root lintian warns of that on
# a line of its own, which is no tag.
lint() {
  local which=$1 tags allowed
  shift
  allowed=$(awk -v which="$which" '$2 == "every" || index("," $2 ",", "," which ",") { print $1 }' <<<"$allowed_tags" |
    paste -sd,)
  if [ "$which" = testing ]; then
    rm -rf "$chroots/forky/lint" && mkdir "$chroots/forky/lint" && cp "$@" "$chroots/forky/lint/"
    # shellcheck disable=SC2016 # its own shell's
    tags=$(chroot "$chroots/forky" sh -c 'cd /lint && lintian --pedantic -I -E --suppress-tags "$0" *.changes' "$allowed" 2>&1 |
      grep -vx 'running with root privileges is not recommended!' || true)
    rm -rf "$chroots/forky/lint"
  else
    tags=$(lintian --pedantic -I -E --suppress-tags "$allowed" "$@" 2>&1 |
      grep -vx 'running with root privileges is not recommended!' || true)
  fi
  [ -z "$tags" ] || fail "lintian ($which): $tags"
}
here=$(sed 's/\..*//' /etc/debian_version)
# What this release's dpkg asks of every compile and link, with the
# options that the rules file sets, and what of ours it lacks.
options=$(sed -n 's/^export DEB_BUILD_MAINT_OPTIONS = //p' "$tree/debian/rules")
[ -n "$options" ] || fail "packaging/debian/debian/rules sets no DEB_BUILD_MAINT_OPTIONS"
flags() { (cd "$tree" && DEB_BUILD_MAINT_OPTIONS=$options dpkg-buildflags --get "$1"); }
if ! compiled=$(our_options "$distro/build.log" compile) || ! linked=$(our_options "$distro/build.log" link); then
  fail "configure said nothing of its hardening"
fi
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$distro/build.log" "$compile_line" $(flags CXXFLAGS) $(flags CPPFLAGS) $compiled
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$distro/build.log" "$link_line" $(flags LDFLAGS) $linked
blhc --all "$distro/build.log"
mkdir "$distro/unpacked"
dpkg-deb -x "$distro/diamond_$version-1_amd64.deb" "$distro/unpacked"
# No function of the program needs a stack canary, and Debian's start files
# drop the IBT note, so those two checks cannot see anything here. Branch
# protection is arm64's, which Debian 13's hardening-check asks of amd64 too.
unseen=(--nostackprotector --nocfprotection)
if [[ $(hardening-check --help) == *--nobranchprotection* ]]; then unseen+=(--nobranchprotection); fi
hardening-check "${unseen[@]}" "$distro/unpacked/usr/bin/diamond"
packaged_hardening "$distro/unpacked/usr/bin/diamond" "$scratch"
lint "$here" "$distro/diamond_$version-1_amd64.changes"
# On Debian 12, testing's lintian on the same upload, in its chroot.
if [ "$here" = 12 ]; then
  [ -x "$chroots/forky/usr/bin/lintian" ] || fail "no chroot of forky with lintian: bash .ci/run install-tools makes it"
  # The upload's files, as its .changes lists them.
  mapfile -t uploaded < <(awk -v folder="$distro" '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f { print folder "/" $5 }' \
    "$distro/diamond_$version-1_amd64.changes")
  lint testing "$distro/diamond_$version-1_amd64.changes" "${uploaded[@]}"
fi

# The DEP-8 test of the installed package, in the root unpacked for it alone,
# in a user namespace of the builder's (its subordinate ids, uidmap's tools).
if [ -n "$root" ]; then
  # useradd gives a user subordinate ids only where /etc/subuid was there first.
  for ids in subuid subgid; do
    grep -q '^builder:' "/etc/$ids" 2>/dev/null ||
      echo "builder:$((100000 + 65536 * $( { wc -l <"/etc/$ids"; } 2>/dev/null || echo 0))):65536" >>"/etc/$ids"
  done
  # The root holds no package lists, which the test's Depends need.
  as_builder autopkgtest --setup-commands='apt-get update -qq' "$distro/diamond_$version-1_amd64.deb" "$tree/" \
    -- unshare --release bookworm \
    --tarball "$root" >"$distro/autopkgtest.log" 2>&1 || { cat "$distro/autopkgtest.log"; fail "autopkgtest failed"; }
  for test in draws groups; do
    grep -qx "$test *PASS" "$distro/autopkgtest.log" || { cat "$distro/autopkgtest.log"; fail "autopkgtest's $test did not pass"; }
  done
  # Every group ran but preloaded-faults, which builds a library with a
  # compiler that no test installs: a tool lost from the tests' Depends would
  # skip its group quietly.
  groups=$(python3 tests/diamond_test.py --groups | wc -l)
  grep -qx "groups: $((groups - 1)) passed, 0 failed" "$distro/autopkgtest.log" ||
    { grep -e '^groups:' -e '^SKIP' "$distro/autopkgtest.log"; fail "autopkgtest's groups did not run all $groups but one"; }
  echo "   autopkgtest: groups: $((groups - 1)) passed, 0 failed"
else
  echo "   autopkgtest: not run here, for no root was given to run it in"
fi

# uscan refuses the tarball with a byte changed, and another key's signature,
# for its signature, as gpgv (Debian 12) or sopv (Debian 13) says.
uscan_refuses() {
  refuses "$1" uscan_again
  grep -q -e "OpenPGP signature did not verify" -e "No Valid Signature found" "$scratch/refused.log" || { cat "$scratch/refused.log"; fail "uscan refused $1, but not for its signature"; }
}
uscan_again() {
  rm -rf "$scratch/again" && mkdir -p "$scratch/again/diamond" && cp -r "$recipes/debian" "$scratch/again/diamond/"
  (cd "$scratch/again/diamond" && uscan --download-current-version)
}
change_byte "$folder/$release.tar.gz"
uscan_refuses "a tarball with a byte changed"
restore_release
other=$(new_key other ed25519 sign 1d)
sign_as "$other" "$folder/$release.tar.gz"
uscan_refuses "another key's signature"
restore_release
quiet uscan_again || fail "uscan refused the release restored"

as_builder sh -c "cd '$tree' && dpkg-buildpackage -a arm64 -Pnocheck -us -uc -b" \
  >"$distro/cross.log" 2>&1 || { cat "$distro/cross.log"; fail "the arm64 cross-build failed"; }
grep -q -- '-mbranch-protection=standard' "$distro/cross.log" || fail "arm64 lacks branch protection"
[ "$(dpkg-deb -f "$distro/diamond_$version-1_arm64.deb" Architecture)" = arm64 ] || fail "not arm64"
lint "$here" "$distro/diamond_$version-1_arm64.deb"
