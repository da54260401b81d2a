# Build chroots of newer Debian releases, whose compilers, CMake, Python and
# packaging tools most users build with now; sourced by .ci/run.
#   make_chroot SUITE        makes /srv/diamond-ci/SUITE, or brings it up to date
#   make_root_tarball        makes /srv/diamond-ci/bookworm.tar, autopkgtest's root
#   in_chroot SUITE [--no-pts] COMMAND...
#                            runs COMMAND as root there, in a clone of the
#                            checkout's commit (what is not committed is not in it)
# Its variables are read by the scripts that source it.
# shellcheck shell=bash disable=SC2034 # shared
# Where CI keeps what it makes once for every run on this machine: the
# chroots, autopkgtest's root, and what install-tools.sh unpacks and finds.
chroots=/srv/diamond-ci
# Each architecture's libc6-dev that cannot be installed, unpacked there by
# install-tools.sh, which every static cross build of CI links: a new build
# folder takes it from the environment.
export DIAMOND_UNPACKED_LIBC=$chroots/libc6-dev
mirror=http://deb.debian.org/debian
# What the steps run in each: the README's test command with both compilers
# and every test tool, the sanitize, libcxx and amd64 workflows with their
# packages and checkers, and in trixie the Debian build (with arm64's cross
# compiler and C library) and in forky the Fedora and Arch Linux builds.
common=(g++ clang cmake make python3 git passwd ca-certificates groff-base valgrind strace binutils
  dpkg-dev file rpm rpmlint lintian libc++-dev libc++abi-dev)
packages_trixie=("${common[@]}" build-essential debhelper devscripts blhc gpg-agent g++-aarch64-linux-gnu libc6:arm64)
packages_forky=("${common[@]}" debugedit elfutils gdb rpm2cpio cpio makepkg pacman-package-manager
  libarchive-tools fakeroot curl gpg-agent gpgv python3-spdx-tools)
architectures_trixie=amd64,arm64
architectures_forky=amd64

make_chroot() {
  local suite=$1 root=$chroots/$1 list
  local -n packages=packages_$1 arches=architectures_$1
  list=$(printf '%s\n' "${packages[@]}" "$arches")
  if [ -f "$root/.diamond-packages" ] && [ "$(cat "$root/.diamond-packages")" = "$list" ]; then
    echo "   $suite: $root is up to date"
    return
  fi
  rm -rf "$root"
  mkdir -p "$chroots"
  # The archive that this machine reaches is a snapshot, whose Release files
  # are past their Valid-Until dates; these chroots only build and test, so
  # apt in them takes the snapshot as it is.
  mmdebstrap --quiet --variant=apt --architectures="$arches" \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$root" "$mirror"
  echo "$list" >"$root/.diamond-packages"
}

# A Debian 12 root, packed, that autopkgtest unpacks afresh for each run of
# the Debian package's own test, in a user namespace: with apt-utils, which
# it needs to install the package from a folder.
root_tarball=$chroots/bookworm.tar
make_root_tarball() {
  [ ! -f "$root_tarball" ] || { echo "   $root_tarball is there"; return; }
  # Whatever else holds the name (a folder that an earlier run left) goes.
  rm -rf "$root_tarball" "$root_tarball.new"
  mkdir -p "$chroots"
  # mmdebstrap takes its format from the name's extension, which .new is not.
  mmdebstrap --quiet --variant=apt --format=tar --include=apt-utils \
    --aptopt='Acquire::Check-Valid-Until "false"' bookworm "$root_tarball.new" "$mirror"
  mv "$root_tarball.new" "$root_tarball"
}

# The tool versions that CI saw in a chroot, for its log.
chroot_versions() {
  # shellcheck disable=SC2016 # its own shell's
  in_chroot "$1" sh -c 'echo "   $(. /etc/os-release; echo "$PRETTY_NAME"):" \
    "g++ $(g++ -dumpfullversion), clang++ $(clang++ -dumpversion), $(cmake --version | head -1)," \
    "$(python3 --version), rpm $(rpm --version | cut -d" " -f3), rpmlint $(rpmlint --version 2>/dev/null | head -1)," \
    "lintian $(lintian --version | cut -d" " -f2)$(command -v makepkg >/dev/null && echo ", makepkg $(makepkg --version | sed -n "s/^makepkg (pacman) //p")")"'
}

# The checkout is cloned into the chroot's /build, afresh each time; /proc
# and a /dev/pts of its own are mounted in a mount namespace of this command
# alone, so that nothing stays mounted however it ends.
in_chroot() {
  local suite=$1 root=$chroots/$1 pts=1
  shift
  if [ "$1" = --no-pts ]; then pts=0; shift; fi
  [ -f "$root/.diamond-packages" ] || fail "no chroot of $suite: bash .ci/run install-tools makes it"
  rm -rf "$root/build"
  git clone -q . "$root/build/diamond"
  # shellcheck disable=SC2016 # its own shell's
  unshare --mount --propagation private sh -c '
    root=$1 pts=$2; shift 2
    mount -t proc proc "$root/proc"
    if [ "$pts" = 1 ]; then
      mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
      mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    fi
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C \
      CI="${CI-}" DIAMOND_TEST_REQUIRE_TOOLS="$DIAMOND_TEST_REQUIRE_TOOLS" \
      CTEST_PARALLEL_LEVEL="$CTEST_PARALLEL_LEVEL" CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL" \
      DIAMOND_TEST_HARDENING_MARKS="$DIAMOND_TEST_HARDENING_MARKS" \
      SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" sh -c "cd /build/diamond && exec \"\$@\"" sh "$@"' \
    sh "$root" "$pts" "$@"
}
