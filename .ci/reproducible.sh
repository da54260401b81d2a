#!/usr/bin/env bash
# Reproducibility, as a distribution checks it.
#   bash .ci/reproducible.sh packages SCRATCH   the packages that cpack makes of
#     amd64: the same bytes from two clones in other folders, and under umask
#     0002 (the static archive as a user other than root too); and what the
#     .deb and the .rpm hold.
#   bash .ci/reproducible.sh tarball SCRATCH    the source tarball: exactly what
#     git tracks, the same bytes for another user and under reprotest, and so
#     the Debian package.
cd "$(dirname "$0")/.."
. .ci/lib.sh
require=-DDIAMOND_TEST_REQUIRE_TOOLS=ON
scratch=$2

packages() {
  local clone package packages=() one=() two=() umasked=() contents file member
  for clone in "$scratch/one/diamond" "$scratch/two/elsewhere"; do
    git clone -q . "$clone"
    (cd "$clone" && quiet cmake -B build "$require" && quiet cmake --build build &&
      (cd build && quiet cpack -G 'DEB;RPM') &&
      quiet cmake -B build-static -DDIAMOND_STATIC=ON "$require" && quiet cmake --build build-static &&
      cd build-static && quiet cpack -G External)
  done
  # The static archive made by a user of another id, as a maintainer who
  # releases as a plain user makes it: root's files are that user's in a
  # user namespace of its own.
  (umask 0002 && cd "$scratch/two/elsewhere/build" && quiet cpack -G 'DEB;RPM' -B umask &&
    cd ../build-static && quiet unshare --user --map-user=4242 --map-group=4242 cpack -G External -B umask)
  for package in build/diamond_*.deb build/diamond-*.rpm build-static/diamond-*-linux-*.tar.gz; do
    # Each pattern's one match.
    # shellcheck disable=SC2206 # globs
    one=("$scratch"/one/diamond/$package) two=("$scratch"/two/elsewhere/$package)
    # shellcheck disable=SC2206 # a glob
    umasked=("$scratch"/two/elsewhere/${package%/*}/umask/${package#*/})
    same_bytes "${one[0]}" "${two[0]}"
    [[ $package == *.deb ]] || same_bytes "${one[0]}" "${umasked[0]}"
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
  changes_host
  local tarball listing file modes dated
  git clone -q . "$scratch/one"
  touch "$scratch/one/untracked-notes.txt"
  (cd "$scratch/one" && quiet cmake -B build && quiet cmake --build build --target dist)
  release_of "$scratch/one/build"
  tarball=$scratch/one/build/$release.tar.gz
  listing=$(tar -tzf "$tarball")
  if grep -v "^$release/" <<<"$listing"; then fail "outside $release/"; fi
  if grep -e untracked-notes -e "/\.git/" -e "^$release/build" <<<"$listing"; then fail "in the tarball"; fi
  [ "$(grep -cv '/$' <<<"$listing")" = "$(git ls-files | wc -l)" ] || fail "not the tracked files"
  # Each member owned by root, of mode 0644 or 0755, whatever git's own
  # tar.umask (0002) would give.
  modes=$(tar --numeric-owner -tvzf "$tarball" | awk '{ print $1, $2 }' | sort -u)
  if grep -q -v -x -e '-rw-r--r-- 0/0' -e '-rwxr-xr-x 0/0' -e 'drwxr-xr-x 0/0' <<<"$modes"; then
    fail "the tarball's members are not all root's, of mode 0644 or 0755:"$'\n'"$modes"
  fi
  for file in LICENSE CHANGELOG.md README.md man/diamond.1.in src/main.cpp tests/diamond_test.py; do
    grep -qx "$release/$file" <<<"$listing" || fail "tarball lacks $file"
  done
  # A snapshot is named by its commit's date, not its author's: a commit
  # authored years before it was made.
  git clone -q . "$scratch/dated"
  (cd "$scratch/dated" && sed -i '0,/^## \[Unreleased\]$/s//&\n\n- A change./' CHANGELOG.md &&
    GIT_AUTHOR_DATE=2001-02-03T04:05:06Z GIT_COMMITTER_DATE=2031-04-05T06:07:08Z \
      git -c user.name=ci -c user.email=ci@diamond.test commit -q -am "A change" &&
    quiet cmake -B build)
  release_of "$scratch/dated/build"
  dated=$version
  release_of "$scratch/one/build"
  [[ $dated == *+git20310405.* ]] || fail "a snapshot committed on 2031-04-05 is named $dated"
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
