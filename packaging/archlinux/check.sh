#!/usr/bin/env bash
# Arch Linux's recipe as a packager meets it: a release signed with a
# throwaway key and served on loopback, the PKGBUILD that the recipes target
# wrote for it, and PACKAGING.md's command for Arch, run as an unprivileged
# user with makepkg.conf beside this file (Arch's flags and LTO); what must
# hold of it is said beside each check below.
#   bash packaging/archlinux/check.sh SCRATCH     from the top of the checkout, as root
cd "$(dirname "$0")/../.."
. .ci/lib.sh
requires useradd runuser makepkg fakeroot bsdtar readelf \
  gpg curl python3
changes_host
scratch=$1
signed_release
top=$scratch/makepkg
# Where makepkg's pacman keeps its database, which a Debian machine lacks.
mkdir -p /var/lib/pacman
as_builder true
# The builder's own settings and keyring, afresh.
rm -rf /home/builder/.gnupg /home/builder/.config/pacman
install -D -m 644 -o builder packaging/archlinux/makepkg.conf /home/builder/.config/pacman/makepkg.conf
forget_builder_settings() { rm -rf /home/builder/.gnupg /home/builder/.config/pacman; }
at_exit forget_builder_settings
# PACKAGING.md's command, as the builder, in a fresh copy of the recipes in
# $1, with makepkg's options $2 in place of --syncdeps: this Debian machine
# has no Arch packages to install, and CI's own stand in for them.
makepkg_recipe() {
  rm -rf "$1" && cp -r "$recipes" "$1" && chown -R builder: "$1"
  as_builder env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" VERBOSE=1 sh -c "cd '$1' && $(file_command "$archlinux_pattern" PACKAGING.md |
    sed "s/--syncdeps/$2/")"
}
makepkg_recipe "$top" --nodeps >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; fail "PACKAGING.md's command for Arch Linux failed"; }
# What makepkg said of the tarball, $2, at its check $1 in the log $3.
said() {
  grep -A1 "$1" "$3" | grep -q "$release.tar.gz \.\.\. $2" || { cat "$3"; fail "makepkg's $1 did not say $2"; }
}
sums='Validating source files with sha256sums' signatures='Verifying source file signatures with gpg'
said "$sums" Passed "$scratch/build.log"
said "$signatures" Passed "$scratch/build.log"
all_tests_passed "$scratch/build.log"
if grep -q 'CMake Warning' "$scratch/build.log"; then fail "configure warned"; fi

if ! compiled=$(our_options "$scratch/build.log" compile) || ! linked=$(our_options "$scratch/build.log" link); then
  fail "configure said nothing of its hardening"
fi
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$scratch/build.log" "$compile_line" $(makepkg_conf CXXFLAGS) $(makepkg_conf LTOFLAGS) $compiled
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$scratch/build.log" "$link_line" $(makepkg_conf LDFLAGS) $(makepkg_conf LTOFLAGS) $linked
mkdir "$top/unpacked"
tar -xzf "$top/diamond-$version-1-x86_64.pkg.tar.gz" -C "$top/unpacked"
packaged_hardening "$top/unpacked/usr/bin/diamond" "$scratch"
# As namcap would: the package depends on glibc, and the program links no
# library but glibc's; the recipe names its maintainer.
grep -qx 'depend = glibc' "$top/unpacked/.PKGINFO" || fail "the package does not depend on glibc"
needed=$(readelf -d "$top/unpacked/usr/bin/diamond" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -vx 'libc\.so\.6' || true)
[ -z "$needed" ] || fail "the program links $needed, which its depends do not name"
grep -qxF "# Maintainer: $(sed -n 's/^DIAMOND_MAINTAINER:STRING=//p' "$scratch/clone/build/CMakeCache.txt")" \
  "$recipes/PKGBUILD" || fail "the PKGBUILD does not name DIAMOND_MAINTAINER as its maintainer"

# makepkg --verifysource passes the release, and refuses a signature by
# another key, though the builder has that key too, and the tarball with a
# byte changed.
makepkg_recipe "$scratch/again" "--verifysource --nodeps" >"$scratch/verified.log" 2>&1 ||
  { cat "$scratch/verified.log"; fail "makepkg --verifysource refused the release"; }
said "$signatures" Passed "$scratch/verified.log"
other=$(new_key other ed25519 sign 1d)
gpg --batch --armor --export "$other" | as_builder gpg --batch --quiet --import
sign_as "$other" "$folder/$release.tar.gz"
refuses "a signature by a key that validpgpkeys does not name" makepkg_recipe "$scratch/again" "--verifysource --nodeps"
said "$signatures" FAILED "$scratch/refused.log"
restore_release
change_byte "$folder/$release.tar.gz"
refuses "a tarball with a byte changed" makepkg_recipe "$scratch/again" "--verifysource --nodeps"
said "$sums" FAILED "$scratch/refused.log"
restore_release
echo "   makepkg --verifysource passes the release, and refuses another key's signature and a changed byte"
