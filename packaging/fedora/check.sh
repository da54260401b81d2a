#!/usr/bin/env bash
# Fedora's recipe as a packager meets it: a release signed with a throwaway
# key and served on loopback, the recipe that the recipes target wrote for
# it, and PACKAGING.md's command for Fedora, run by rpmbuild as an
# unprivileged user with the stand-in macros beside this file (Fedora's flags
# and macros); what must hold of it is said beside each check below.
#   bash packaging/fedora/check.sh SCRATCH        from the top of the checkout, as root
cd "$(dirname "$0")/../.."
. .ci/lib.sh
requires useradd runuser rpmbuild rpmlint readelf gpg gpgv \
  curl python3
changes_host
scratch=$1
signed_release
top=$scratch/rpmbuild
as_builder true
# The builder's own macros, where rpm 4.19 and later read them and where older ones do.
mkdir -p /home/builder/.config/rpm
{ cat packaging/fedora/macros && echo "%_topdir $top"; } >/home/builder/.config/rpm/macros
ln -sf .config/rpm/macros /home/builder/.rpmmacros
forget_builder_macros() { rm -rf /home/builder/.rpmmacros /home/builder/.config/rpm; }
at_exit forget_builder_macros
# PACKAGING.md's command, as the builder, in a fresh copy of the recipes in
# $1, with its stages -ba made $2 and --nodeps: the build dependencies are
# Fedora's packages, which this Debian machine has by other names.
rpmbuild_recipe() {
  rm -rf "$1" "$top" && cp -r "$recipes" "$1" && mkdir "$top" && chown -R builder: "$1" "$top"
  as_builder env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sh -c "cd '$1' && $(file_command "$fedora_pattern" PACKAGING.md |
    sed "s/ -ba / --nodeps $2 /")"
}
rpmbuild_recipe "$scratch/recipes" -ba >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log"; fail "PACKAGING.md's command for Fedora failed"; }
all_tests_passed "$scratch/build.log"

macro() { sed -n "s/^%$1 //p" packaging/fedora/macros; }
if ! compiled=$(our_options "$scratch/build.log" compile) || ! linked=$(our_options "$scratch/build.log" link); then
  fail "configure said nothing of its hardening"
fi
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$scratch/build.log" "$compile_line" $(macro build_cflags) $compiled
# shellcheck disable=SC2046,SC2086 # words
every_line_has "$scratch/build.log" "$link_line" $(macro build_ldflags) $linked

warned=$(sed -n '/^CMake Warning/,/^-- /p' "$scratch/build.log")
if [ -n "$warned" ]; then
  if [ "$(grep -c '^CMake Warning' <<<"$warned")" != 1 ] ||
    ! grep -q '^  Manually-specified variables were not used by the project:$' <<<"$warned"; then
    echo "$warned"
    fail "configure warned of more than unused variables"
  fi
  while read -r variable; do
    grep -q -- "-D${variable}[:=]" packaging/fedora/macros || { echo "$warned"; fail "configure warned of $variable"; }
  done < <(grep -E '^    ' <<<"$warned")
fi

dist=$(macro dist)
for package in diamond diamond-debuginfo; do
  [ -f "$top/RPMS/x86_64/$package-$version-1$dist.x86_64.rpm" ] || fail "rpmbuild made no $package"
done
package=$top/RPMS/x86_64/diamond-$version-1$dist.x86_64.rpm
rpmlint -c cmake/scripts/rpmlint-fedora.toml "$package" >"$top/rpmlint.log" 2>&1 ||
  [ $? -ge 64 ] || { cat "$top/rpmlint.log"; fail "rpmlint did not check the package"; }
rpmlint_version=$(rpmlint --version | grep -o -m1 '^[0-9]*\.[0-9]*')
expected=$(awk -v v="$rpmlint_version" '/^[a-z]/ && $2 == "every" && ($3 == "all" || index("," $3 ",", "," v ",")) {
  print $1 }' cmake/scripts/rpmlint-allowed.txt | sort | tr '\n' ' ')
[ "$(grep -E -o ': [EW]: [^ ]+' "$top/rpmlint.log" | cut -d' ' -f3 | sort | tr '\n' ' ')" = "$expected" ] ||
  { cat "$top/rpmlint.log"; fail "rpmlint found other tags than $expected"; }

# The recipe and its source package, as Fedora's reviewers lint them: no tag
# but those of rpmlint-allowed.txt that every package shows.
rpmlint -c cmake/scripts/rpmlint-fedora.toml "$recipes/diamond.spec" "$top"/SRPMS/diamond-"$version"-1"$dist".src.rpm \
  >"$top/rpmlint-source.log" 2>&1 || [ $? -ge 64 ] || { cat "$top/rpmlint-source.log"; fail "rpmlint did not check the recipe"; }
unexpected=$(grep -E -o ': [EW]: [^ ]+' "$top/rpmlint-source.log" | cut -d' ' -f3 | sort -u |
  grep -vx -F -f <(tr ' ' '\n' <<<"$expected" | sed '/^$/d') || true)
[ -z "$unexpected" ] || { cat "$top/rpmlint-source.log"; fail "rpmlint found in the recipe $unexpected"; }

# The source package asks for valgrind on the architecture it was made for,
# one of Fedora's valgrind_arches.
rpm -qp --requires "$top/SRPMS/diamond-$version-1$dist.src.rpm" | grep -qx valgrind ||
  fail "the recipe asks for no valgrind on x86_64, where Fedora ships it"

mkdir "$top/unpacked"
(cd "$top/unpacked" && rpm2cpio "$package" | cpio -idm --quiet)
packaged_hardening "$top/unpacked/usr/bin/diamond" "$scratch"

# %gpgverify, first in %prep, refuses the tarball with a byte changed.
change_byte "$folder/$release.tar.gz"
refuses "a tarball with a byte changed" rpmbuild_recipe "$scratch/again" -bp
grep -q 'BAD signature' "$scratch/refused.log" || { cat "$scratch/refused.log"; fail "%gpgverify did not refuse it"; }
restore_release
echo "   %gpgverify refuses a tarball with a byte changed"
