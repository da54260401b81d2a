#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for the steps of .ci/run:
# compilers (Debian 12's newest, its oldest C++17 ones, and clang 19, whose
# instructions a byte CI counts), Wine, qemu-user, mmdebstrap, the linters,
# the test tools, Debian's, RPM's and Arch's packaging tools and autopkgtest, and for each
# architecture named its cross compiler and, unless it is among those after
# --, its own C library (and runtime, and the C library's development
# package, which a static download links) of the very version of ours, as
# multiarch requires.
#   bash .ci/install-tools.sh ARCH... -- PORTS...      as root
cd "$(dirname "$0")/.."
. .ci/lib.sh
. .ci/chroots.sh
changes_host
arches=() ports=()
while (($#)) && [ "$1" != -- ]; do arches+=("$1"); shift; done
shift || true
ports=("$@")
export DEBIAN_FRONTEND=noninteractive

# The commands of the tests' table and of CI's, each with the package that brings it.
tools=$(cat packaging/tools.txt .ci/tools.txt | grep -v '^#')
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }
# The foreign packages found not to install beside this machine's at the
# native version, so that a run again asks the archive nothing of them.
uninstallable=$chroots/uninstallable
# And those that the archive holds at the native version for other
# architectures only, as where security updates for one have ended.
absent=$chroots/absent
native_version() { dpkg-query -W -f='${Version}' "${1%%:*}:$(dpkg --print-architecture)"; }
known_uninstallable() { grep -qxF "$1=$(native_version "$1")" "$uninstallable" 2>/dev/null; }
known_absent() { grep -qxF "$1=$(native_version "$1")" "$absent" 2>/dev/null; }
# Debian's C library development package of an architecture where it cannot
# be installed so (its linux-libc-dev is older there, as where security
# updates for the architecture have ended): the .deb of the native version,
# or, where the archive has that for other architectures only, the
# architecture's own newest, unpacked beside itself in $unpacked/<arch>/root,
# which a static cross build links from instead, told the folder by
# DIAMOND_UNPACKED_LIBC (.ci/chroots.sh).
unpacked=$DIAMOND_UNPACKED_LIBC
unpack_version() {
  if known_absent "libc6-dev:$1"; then
    apt-cache policy "libc6-dev:$1" | sed -n 's/^  Candidate: //p'
  else
    native_version libc6-dev
  fi
}
is_unpacked() { [ -f "$unpacked/$1/libc6-dev_$(unpack_version "$1")_$1.deb" ] && [ -d "$unpacked/$1/root" ]; }
unpack=()
packages=() foreign=()
while read -r command package; do
  command -v "$command" >/dev/null 2>&1 || packages+=("$package")
done <<<"$tools"
for package in libc++-dev libc++abi-dev; do installed "$package" || packages+=("$package"); done
for arch in "${arches[@]}"; do
  package=g++-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
  installed "$package" || packages+=("$package")
  [[ " ${ports[*]} " == *" $arch "* ]] && continue
  for package in libc6 libc6-dev $(architectures debian="$arch" --print runtime); do
    installed "$package:$arch" || known_uninstallable "$package:$arch" || known_absent "$package:$arch" ||
      foreign+=("$package:$arch")
  done
  if { known_uninstallable "libc6-dev:$arch" || known_absent "libc6-dev:$arch"; } && ! is_unpacked "$arch"; then
    unpack+=("$arch")
  fi
done
if ((${#packages[@]} + ${#foreign[@]} + ${#unpack[@]} == 0)); then
  echo "   nothing to install"
  exit 0
fi
((${#packages[@]} + ${#foreign[@]} == 0)) || echo "   installing ${packages[*]} ${foreign[*]}"
for arch in "${arches[@]}"; do
  [[ " ${ports[*]} " == *" $arch "* ]] || dpkg --add-architecture "$arch"
done
apt-get update -qq
for package in "${foreign[@]}"; do
  installed_version=$(native_version "$package")
  # apt-cache show ends with status 0 where it finds no such version, and says nothing.
  if ! apt-cache show "$package=$installed_version" 2>/dev/null | grep -q "^Version: "; then
    # Then the package's Depends come from the cross compiler's C library.
    echo "   no $package at version $installed_version"
    mkdir -p "${absent%/*}" && echo "$package=$installed_version" >>"$absent"
    [ "${package%%:*}" != libc6-dev ] || unpack+=("${package#*:}")
  elif ! apt-get install -s -qq --no-install-recommends "$package=$installed_version" >/dev/null 2>&1; then
    # As where the archive holds a package of the native one's version only
    # for some architectures (linux-libc-dev, say): then that architecture's
    # static download links the cross toolchain's C library, as its licence
    # file and the SBOM say.
    echo "   $package $installed_version cannot be installed beside this machine's packages"
    mkdir -p "${uninstallable%/*}" && echo "$package=$installed_version" >>"$uninstallable"
    [ "${package%%:*}" != libc6-dev ] || unpack+=("${package#*:}")
  else
    packages+=("$package=$installed_version")
  fi
done
for arch in "${unpack[@]}"; do
  version=$(unpack_version "$arch")
  rm -rf "${unpacked:?}/$arch" && mkdir -p "$unpacked/$arch"
  (cd "$unpacked/$arch" && quiet apt-get download "libc6-dev:$arch=$version" && dpkg-deb -x "libc6-dev_${version}_$arch.deb" root) ||
    fail "libc6-dev:$arch $version could not be unpacked into $unpacked/$arch"
  echo "   libc6-dev:$arch $version unpacked into $unpacked/$arch/root"
done
if ((${#packages[@]} == 0)); then
  echo "   nothing to install"
  exit 0
fi
quiet apt-get install -y -qq --no-install-recommends "${packages[@]}"
