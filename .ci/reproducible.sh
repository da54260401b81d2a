#!/usr/bin/env bash
# Reproducibility, as a distribution checks it.
#   bash .ci/reproducible.sh packages SCRATCH   the packages that cpack makes of
#     amd64: the same bytes from two clones in other folders, and under umask
#     0002; and what the .deb and the .rpm hold.
#   bash .ci/reproducible.sh tarball SCRATCH    the source tarball: exactly what
#     git tracks, the same bytes for another user and under reprotest, and so
#     the Debian package. Changes the machine: the user builder.
cd "$(dirname "$0")/.."
. .ci/lib.sh
require=-DDIAMOND_TEST_REQUIRE_TOOLS=ON
scratch=$2

packages() {
  local clone package packages=() contents file member
  for clone in "$scratch/one/diamond" "$scratch/two/elsewhere"; do
    git clone -q . "$clone"
    (cd "$clone" && quiet cmake -B build "$require" && quiet cmake --build build &&
      (cd build && quiet cpack -G 'DEB;RPM') &&
      quiet cmake -B build-static -DDIAMOND_STATIC=ON "$require" && quiet cmake --build build-static &&
      cd build-static && quiet cpack -G External)
  done
  (umask 0002 && cd "$scratch/two/elsewhere/build" && quiet cpack -G 'DEB;RPM' -B umask &&
    cd ../build-static && quiet cpack -G External -B umask)
  for package in build/diamond_*.deb build/diamond-*.rpm build-static/diamond-*-linux-*.tar.gz; do
    # The pattern's one match.
    # shellcheck disable=SC2206 # a glob
    packages=("$scratch"/one/diamond/$package)
    same_bytes "${packages[0]}" "$scratch/two/elsewhere/$package"
    [[ $package == *.deb ]] || same_bytes "${packages[0]}" "$scratch/two/elsewhere/${package%/*}/umask/${package#*/}"
  done
  packages=("$scratch"/one/diamond/build/diamond_*.deb)
  for member in control.tar.gz data.tar.gz; do
    ar p "${packages[0]}" "$member" >"$scratch/one-$member"
    ar p "$scratch"/two/elsewhere/build/umask/diamond_*.deb "$member" >"$scratch/umask-$member"
    same_bytes "$scratch/one-$member" "$scratch/umask-$member"
  done
  contents=$(dpkg-deb --contents "${packages[0]}")
  for file in bin/diamond share/man/man1/diamond.1.gz share/doc/diamond/copyright \
              share/doc/diamond/changelog.gz share/doc/diamond/CHANGELOG.md.gz; do
    grep -q " ./usr/$file\$" <<<"$contents" || fail "the .deb lacks /usr/$file"
  done
  contents=$(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILEMODES:perms} %{FILENAMES}\n]' "$scratch"/one/diamond/build/diamond-*.rpm)
  for file in ' -rwxr-xr-x /usr/bin/diamond' 'd -rw-r--r-- /usr/share/man/man1/diamond.1.gz' \
              'l -rw-r--r-- /usr/share/licenses/diamond/LICENSE' 'd -rw-r--r-- /usr/share/doc/diamond/README.md' \
              'd -rw-r--r-- /usr/share/doc/diamond/CHANGELOG.md'; do
    grep -qx -- "$file" <<<"$contents" || fail "the .rpm lacks $file:"$'\n'"$contents"
  done
  if grep -E ' /usr/share/man$| /usr/share/man/man1$| /usr/share/licenses$' <<<"$contents"; then
    fail "the .rpm owns a standard folder"
  fi
}

tarball() {
  changes_host "the user builder"
  local tarball listing file
  git clone -q . "$scratch/one"
  touch "$scratch/one/untracked-notes.txt"
  (cd "$scratch/one" && quiet cmake -B build && quiet cmake --build build --target dist)
  release_of "$scratch/one/build"
  tarball=$scratch/one/build/$release.tar.gz
  listing=$(tar -tzf "$tarball")
  if grep -v "^$release/" <<<"$listing"; then fail "outside $release/"; fi
  if grep -e untracked-notes -e "/\.git/" -e "^$release/build" <<<"$listing"; then fail "in the tarball"; fi
  [ "$(grep -cv '/$' <<<"$listing")" = "$(git ls-files | wc -l)" ] || fail "not the tracked files"
  for file in LICENSE CHANGELOG.md README.md man/diamond.1.in src/main.cpp tests/diamond_test.py; do
    grep -qx "$release/$file" <<<"$listing" || fail "tarball lacks $file"
  done
  git clone -q . "$scratch/builder/diamond"
  as_builder true
  chown -R builder: "$scratch/builder"
  quiet as_builder sh -c "cd '$scratch/builder/diamond' && umask 0077 && cmake -B build &&
    cmake --build build --target dist"
  same_bytes "$tarball" "$scratch/builder/diamond/build/$release.tar.gz"
  (cd "$scratch/one" &&
    reprotest --variations=+all,-domain_host,-user_group \
      'cmake -B build-dist && cmake --build build-dist --target dist' \
      "build-dist/$release.tar.gz" >"$scratch/reprotest.log" 2>&1) ||
    { cat "$scratch/reprotest.log"; fail "the tarball is not reproducible"; }
  (cd "$scratch/one" &&
    reprotest --variations=+all,-domain_host,-user_group,-umask \
      'cmake -B build-deb && cmake --build build-deb && cd build-deb && cpack -G DEB' \
      'build-deb/diamond_*.deb' >"$scratch/reprotest.log" 2>&1) ||
    { cat "$scratch/reprotest.log"; fail "the Debian package is not reproducible"; }
}

case ${1-} in
  packages | tarball) "$1" ;;
  *) fail "usage: bash .ci/reproducible.sh packages|tarball SCRATCH" ;;
esac
