#!/usr/bin/env bash
# The release, made twice by RELEASING.md's command from clones in two
# folders, the second under umask 0002: the same bytes, the downloads that
# RELEASING.md names, an SBOM that agrees, and each static program drawing
# where no C library is installed for it.
#   bash .ci/release-check.sh SCRATCH ARCH...         as root
cd "$(dirname "$0")/.."
. .ci/lib.sh
. .ci/chroots.sh
changes_host
scratch=$1
shift
arches=("$@")
one=$scratch/one/diamond two=$scratch/two/elsewhere
release_command=$(file_command "$release_pattern" RELEASING.md)
# The Windows tests' Wine server, which they leave running, in a prefix of this step's own.
export WINEPREFIX=$scratch/wine
stop_wineserver() { wineserver -k 2>/dev/null; }
at_exit stop_wineserver
# A checkout with a change not committed is refused before any work, and
# an earlier release in its build folder is left as it was.
git clone -q . "$scratch/edited"
echo "an edit" >>"$scratch/edited/README.md"
mkdir -p "$scratch/edited/build/release"
echo "an earlier release" >"$scratch/edited/build/release/SHA256SUMS"
if (cd "$scratch/edited" && bash -c "$release_command") >"$scratch/edited.log" 2>&1; then
  fail "the release took a checkout with a change not committed"
fi
grep -q "release: .* has changes not committed ( *M README.md)" "$scratch/edited.log" ||
  { tail -20 "$scratch/edited.log"; fail "the release refused the edited checkout, but not for its change"; }
[ "$(cat "$scratch/edited/build/release/SHA256SUMS")" = "an earlier release" ] ||
  fail "a refused release did not leave the earlier one in build/release"
# And so is the tarball alone.
if (cd "$scratch/edited" && cmake --build build --target dist) >"$scratch/edited-dist.log" 2>&1; then
  fail "dist took a checkout with a change not committed"
fi
grep -q "dist: .* has changes not committed ( *M README.md)" "$scratch/edited-dist.log" ||
  { tail -20 "$scratch/edited-dist.log"; fail "dist refused the edited checkout, but not for its change"; }
# Both made with CI's own settings, as a maintainer configures theirs first.
load_ci_settings
for clone in "$one" "$two"; do
  git clone -q . "$clone"
  quiet cmake -S "$clone" -B "$clone/build" "${ci_settings[@]}"
done
(cd "$one" && bash -c "$release_command") >"$scratch/one.log" 2>&1 ||
  { tail -60 "$scratch/one.log"; fail "the release failed"; }
(umask 0002 && cd "$two" && bash -c "$release_command") >"$scratch/two.log" 2>&1 ||
  { tail -60 "$scratch/two.log"; fail "the release failed under umask 0002"; }
grep -o 'release: each build.s time: .*' "$scratch/one.log" | sed 's/^/   /'
release_of "$one/build"
# Each build of the release skipped only what .ci/skips allows its kind.
for folder in "$one/build/release-builds/$release"/build-*/; do
  build=$(basename "$folder")
  case $build in
    build-amd64) kind=plain ;;
    build-static) kind=static ;;
    build-windows) kind=windows ;;
    *) kind=cross ;;
  esac
  only_expected_skips "${folder%/}" "$kind"
done
if ! cmp -s "$one/build/release/SHA256SUMS" "$two/build/release/SHA256SUMS"; then
  diff "$one/build/release/SHA256SUMS" "$two/build/release/SHA256SUMS" || true
  for download in $(diff "$one/build/release/SHA256SUMS" "$two/build/release/SHA256SUMS" | sed -n 's/^< [0-9a-f]*  //p'); do
    same_bytes "$one/build/release/$download" "$two/build/release/$download"
  done
  fail "two releases differ"
fi
(cd "$one/build/release" && sha256sum --quiet --strict -c SHA256SUMS)
listed=$(cut -d' ' -f3 "$one/build/release/SHA256SUMS")
# Every file of the release but SHA256SUMS is a download that it sums (the
# release is not signed yet).
files=$(cd "$one/build/release" && printf '%s\n' * | grep -vx SHA256SUMS)
[ "$listed" = "$files" ] || fail "SHA256SUMS does not list the release's files"
expected=("$release.tar.gz" "$release-win64.zip" "diamond_${version}_amd64.deb" "$release-1.x86_64.rpm" "$release.spdx.json")
for arch in "${arches[@]}"; do expected+=("diamond_${version}_$arch.deb"); done
for file in "${expected[@]}"; do
  grep -qxF -- "$file" <<<"$files" || fail "the release lacks $file"
done
[ "$(grep -c -- '\.rpm$' <<<"$files")" = "$(architectures rpm | wc -l)" ] ||
  fail "the release lacks an .rpm of Fedora's architectures"
[ "$(grep -c -- "^$release-linux-.*\.tar\.gz\$" <<<"$files")" = $((1 + ${#arches[@]})) ] ||
  fail "the release lacks a static archive"
echo "   $(wc -l <<<"$files") downloads, the same from two folders"
python3 .ci/named_settings.py "$one/build/release" "$one/build/release-settings.json" ||
  fail "a download names a maintainer or address that the release was not given"
if grep -q "release: made with the placeholders" "$scratch/one.log"; then fail "the release says it has placeholders"; fi
echo "   every download names the maintainer and addresses that the release was given"

# The SBOM agrees with the downloads and with dpkg (.ci/sbom_agrees.py says
# how); pyspdxtools, of Debian testing's chroot (Debian 12 has no SPDX
# tool), finds it valid SPDX 2.3.
sbom=$one/build/release/$release.spdx.json
unpacked=$(sed -n 's/^DIAMOND_UNPACKED_LIBC:PATH=//p' "$one/build/CMakeCache.txt")
python3 .ci/sbom_agrees.py "$sbom" "$one/build/release" "$unpacked" || fail "the SBOM does not agree with the downloads"
[ -f "$chroots/forky/usr/bin/pyspdxtools" ] || fail "no pyspdxtools in the chroot of forky: bash .ci/run install-tools makes it"
# shellcheck disable=SC2016 # its own shell's
unshare --mount sh -c 'mount --bind "$1" "$2/mnt" && chroot "$2" pyspdxtools -i "/mnt/$3"' sh "$one/build/release" "$chroots/forky" \
  "$release.spdx.json" || fail "pyspdxtools finds $release.spdx.json no valid SPDX"
echo "   the SBOM agrees with the downloads and dpkg, and is valid SPDX"

for arch in amd64 "${arches[@]}"; do
  folder=$one/build/release-builds/$release/build-$arch-static
  [ "$arch" != amd64 ] || folder=$one/build/release-builds/$release/build-static
  archive=("$folder"/"$release"-linux-*.tar.gz)
  cmp "${archive[0]}" "$one/build/release/${archive[0]##*/}"
  root=$scratch/root-$arch
  mkdir -p "$root"
  tar -xzf "${archive[0]}" -C "$root" --strip-components=1
  emulator=$(sed -n 's/^DIAMOND_EMULATOR:INTERNAL=\([^;]*\).*/\1/p' "$folder/CMakeCache.txt")
  if [[ -z $emulator || $emulator == */ld-linux.so.2 ]]; then
    out=$(printf '5\n' | chroot "$root" /diamond | od -c)
  else
    hidden="/usr/$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) /usr/lib/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)"
    # shellcheck disable=SC2016 # its own shell's
    out=$(printf '5\n' | unshare --mount sh -c 'for folder in $1; do [ ! -d "$folder" ] || mount -t tmpfs none "$folder"; done
      exec "$2" "$3"' sh "$hidden" "$emulator" "$root/diamond" | od -c)
  fi
  [ "$out" = "$(od -c <tests/fixtures/size-5.txt)" ] || fail "${archive[0]##*/}, with no C library: $out"
  # The C library that the link put in, as its map says, of the version that
  # the SBOM names.
  libc=$(grep -o -m1 '^/[^ ()]*/libc\.a' "$folder/diamond.map") || fail "${archive[0]##*/}: its link map names no libc.a"
  if [[ $libc == "$unpacked/$arch/root/"* ]]; then
    deb=("$unpacked/$arch"/libc6-dev_*_"$arch".deb)
    # shellcheck disable=SC2016 # dpkg's
    owner=libc6-dev:$arch embedded=$(dpkg-deb -W --showformat='${Version}' "${deb[0]}")
  else
    owner=$(dpkg -S "$(readlink -f "$libc")" | cut -d' ' -f1 | tr -d ,)
    owner=${owner%:}
    embedded=$(dpkg-query -W -f '${Version}' "$owner")
  fi
  grep -q "^glibc|.*|${owner%:*}|$embedded|" "$folder/runtimes/runtimes.txt" ||
    fail "${archive[0]##*/} embeds $owner $embedded, which its licence file and the SBOM do not name"
  # Every architecture of the main archive embeds Debian's own C library of
  # the native build's version, installed or unpacked by install-tools; the
  # ports, the cross toolchain's.
  if [ "$arch" = amd64 ] || [[ " $(architectures archive=main | tr '\n' ' ') " == *" $arch "* ]]; then
    [ "$embedded" = "$(dpkg-query -W -f '${Version}' libc6:amd64)" ] ||
      fail "${archive[0]##*/} embeds glibc $embedded, not the native build's"
  fi
  echo "   ${archive[0]##*/}: glibc of $owner $embedded"
done
echo "   every static program draws where no C library is installed"
