#!/usr/bin/env bash
# The sign target, with throwaway keys in a GNUPGHOME of this step's own, on a
# release folder of the source tarball and its SHA256SUMS: each of its
# refusals, a signed folder verified as the README verifies one, each fault
# refused by gpgv, sqv and sha256sum; and the recipes target on it.
#   bash .ci/signing.sh SCRATCH
cd "$(dirname "$0")/.."
. .ci/lib.sh
scratch=$1
for tool in gpg gpgv sqv sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done
unsigned_release
signed=("$release.tar.gz.asc" SHA256SUMS.asc signing-key.asc)

# The first sum of the SHA256SUMS here made another, its first digit the next.
change_sum() { sed -i "1s/^./$(head -c1 SHA256SUMS | tr 0-9a-f 1-9a-f0)/" SHA256SUMS; }

# Another key first, so that gpg's default key is not the release key, and
# a certification of the release key by it, which no export may carry.
other=$(new_key other ed25519 sign 1d)
key=$(new_key release ed25519 sign 1d)
gpg --batch --quiet --yes --local-user "$other!" --quick-sign-key "$key" 2>/dev/null
expired=$(new_key expired ed25519 sign seconds=1)
weak=$(new_key weak rsa2048 sign 1d)
dsa=$(new_key dsa dsa2048 sign 1d)
# GnuPG 1's own layout: a DSA primary that signs, and an ElGamal subkey that
# encrypts; and a primary that is fit but only certifies, whose subkey that
# signs is DSA.
elgamal=$(new_key elgamal dsa2048 sign 1d)
gpg --batch --quiet --passphrase '' --quick-add-key "$elgamal" elg2048 encr 1d 2>/dev/null || fail "gpg made no ElGamal subkey"
dsa_subkey=$(new_key dsa-subkey ed25519 cert 1d)
gpg --batch --quiet --passphrase '' --quick-add-key "$dsa_subkey" dsa2048 sign 1d 2>/dev/null || fail "gpg made no DSA subkey"
certifies=$(new_key certifies ed25519 cert 1d)
# The layout most maintainers hold: a primary that only certifies, and a
# subkey that signs; and such a key with a passphrase, and a key of one
# part with one.
layered=$(new_key layered ed25519 cert never)
gpg --batch --quiet --passphrase '' --quick-add-key "$layered" ed25519 sign 1d 2>/dev/null
subkey=$(gpg --batch --with-colons --list-keys "$layered" | awk -F: '$1 == "fpr" { n++ } $1 == "fpr" && n == 2 { print $10 }')
locked=$(new_key locked ed25519 sign 1d secret)
locked_layered=$(new_key locked-layered ed25519 cert never another)
gpg --batch --quiet --pinentry-mode loopback --passphrase another --quick-add-key "$locked_layered" ed25519 sign 1d 2>/dev/null
sleep 2

# The sign script as the sign target runs it, with gpg $1 and key $2, and
# the other release settings placeholders where $3 is true.
sign() {
  printf '{"DIAMOND_MAINTAINER": {"value": "diamond CI <ci@diamond.test>", "placeholder": %s},
  "DIAMOND_SIGNING_KEY": {"value": "%s", "placeholder": false}}\n' "${3-false}" "$2" >"$scratch/settings.json"
  python3 "$scratch/clone/packaging/release.py" sign "$folder" --name "$release" --settings "$scratch/settings.json" \
    --source "$scratch/clone" --gpg "$1"
}
# The release folder's files and their sums.
contents() { (cd "$folder" && find . -type f -exec sha256sum {} + | sort); }
# A refusal: the script fails, says why in a line that matches $1 (the
# whole of it in $scratch/refusal.log), leaves the release folder byte for
# byte as it was, and removes nothing of the build folder's.
refused() {
  local why=$1
  shift
  find "$scratch/clone/build" | sort >"$scratch/before-refusal"
  contents >"$scratch/contents-before-refusal"
  if "$@" >"$scratch/refusal.log" 2>&1; then fail "signing passed, where it should refuse: $why"; fi
  grep -q -- "sign: .*$why" "$scratch/refusal.log" || { cat "$scratch/refusal.log"; fail "signing refused, but not for: $why"; }
  contents | cmp -s - "$scratch/contents-before-refusal" || fail "a refusal ($why) changed the release folder"
  find "$scratch/clone/build" | sort | comm -13 - "$scratch/before-refusal" | grep . &&
    fail "a refusal ($why) removed what it did not write"
  return 0
}
refused "gpg is not installed" sign "" "$key"
refused "DIAMOND_MAINTAINER is still its placeholder" sign "$(command -v gpg)" "$key" true
# Once the repository holds its release key, no other signs.
gpg --batch --armor --export "$other" >"$scratch/clone/signing-key.asc"
refused "$key is not the release key, $other, which RELEASING.md and signing-key.asc name" sign "$(command -v gpg)" "$key"
rm "$scratch/clone/signing-key.asc"
refused "full fingerprint" sign "$(command -v gpg)" "${key: -16}"
refused "no secret key" sign "$(command -v gpg)" "0123456789ABCDEF0123456789ABCDEF01234567"
refused "has expired: extend it with gpg --quick-set-expire $expired" sign "$(command -v gpg)" "$expired"
refused "cannot sign" sign "$(command -v gpg)" "$certifies"
refused "neither Ed25519 nor RSA of 3072" sign "$(command -v gpg)" "$weak"
for refused_key in "$dsa" "$elgamal" "$dsa_subkey"; do
  refused "neither Ed25519 nor RSA of 3072" sign "$(command -v gpg)" "$refused_key"
done
mv "$folder/$release.tar.gz" "$scratch/"
refused "has no $release.tar.gz" sign "$(command -v gpg)" "$key"
mv "$scratch/$release.tar.gz" "$folder/"
touch "$folder/stray"
refused "holds stray" sign "$(command -v gpg)" "$key"
rm "$folder/stray"
cp "$folder/SHA256SUMS" "$scratch/SHA256SUMS"
(cd "$folder" && change_sum)
refused "does not match its sum" sign "$(command -v gpg)" "$key"
cp "$scratch/SHA256SUMS" "$folder/SHA256SUMS"

# Which key made each signature of the folder, as gpgv reports it with the
# folder's signing-key.asc alone, and of which primary: "<key> <primary>"
# a line, for SHA256SUMS and the tarball.
signers() {
  gpg --batch --yes --dearmor --output "$scratch/signer.gpg" "$folder/signing-key.asc"
  for file in SHA256SUMS "$release.tar.gz"; do
    gpgv --status-fd 1 --keyring "$scratch/signer.gpg" "$folder/$file.asc" "$folder/$file" 2>/dev/null |
      awk '$2 == "VALIDSIG" { print $3, $NF }' || true
  done
}

# Signed by the subkey that gpg chooses, named by the primary, and verified
# by sqv and gpgv with signing-key.asc alone; the subkey's own fingerprint
# is refused with the primary's name. $1 names the signer, which the
# signatures must show as the key's primary and, where given, $2 as the key
# that made them.
signed_by() {
  quiet sign "$(command -v gpg)" "$1" || fail "the key $1 could not sign"
  for file in SHA256SUMS "$release.tar.gz"; do
    quiet sqv --keyring "$folder/signing-key.asc" "$folder/$file.asc" "$folder/$file" ||
      fail "sqv refused $file.asc with signing-key.asc alone"
  done
  [ "$(signers)" = "$(printf '%s\n' "${2-$1} $1" "${2-$1} $1")" ] ||
    fail "the signatures were made by $(signers | paste -sd, ), not ${2-$1} of $1"
  for file in "${signed[@]}"; do rm "$folder/$file"; done
}
signed_by "$layered" "$subkey"
refused "is a subkey's fingerprint: name its primary key, $layered" sign "$(command -v gpg)" "$subkey"
# With no terminal to ask at, a passphrase not cached is refused in a line
# that names the keygrip to cache it under; cached there, as
# gpg-preset-passphrase caches it, it signs: for a layered key, the signing
# subkey's, not the primary's. The agent starts again with its cache
# empty, which may hold passphrases given when the keys were made; each key
# has a passphrase of its own, for gpg-agent tries one cached for another.
echo allow-preset-passphrase >>"$GNUPGHOME/gpg-agent.conf"
gpgconf --kill gpg-agent
for locked_key in "$locked_layered another" "$locked secret"; do
  passphrase=${locked_key#* } locked_key=${locked_key% *}
  refused "needs its passphrase.*gpg-preset-passphrase --preset [0-9A-F]\{40\}, the keygrip" sign "$(command -v gpg)" "$locked_key"
  keygrip=$(sed -n 's/.*gpg-preset-passphrase --preset \([0-9A-F]*\),.*/\1/p' "$scratch/refusal.log")
  /usr/lib/gnupg/gpg-preset-passphrase --preset --passphrase "$passphrase" "$keygrip"
  signed_by "$locked_key" "$(gpg --batch --with-colons --list-keys "$locked_key" | awk -F: '$1 == "fpr" { f = $10 } END { print f }')"
done

# As RELEASING.md signs a release: the key's fingerprint in the cache, and
# no placeholder among the release's settings, which the target refuses.
quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" -DDIAMOND_SIGNING_KEY="$key"
refused "DIAMOND_DOWNLOAD_URL is still its placeholder" cmake --build "$scratch/clone/build" --target sign
quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" "${ci_settings[@]}"
cmake --build "$scratch/clone/build" --target sign
for file in "${signed[@]}"; do [ -s "$folder/$file" ] || fail "signing made no $file"; done
# Each signature is the named key's, as gpgv reports the key that made it,
# and the key exported carries no certification but its own.
[ "$(signers)" = "$(printf '%s\n' "$key $key" "$key $key")" ] ||
  fail "the signatures were made by $(signers | paste -sd, ), not $key"
if gpg --batch --list-packets "$folder/signing-key.asc" | grep -q "keyid ${other: -16}"; then
  fail "the key exported carries another key's certification"
fi
# The recipes, written for the signed release, name it, its sum and the key.
recipes=$scratch/clone/build/recipes
quiet cmake --build "$scratch/clone/build" --target recipes
grep -q "^  http.*/releases/ diamond-" "$recipes/debian/watch" || fail "the watch file names no download folder"
if ! grep -qx "pkgver=$version" "$recipes/PKGBUILD" ||
  ! grep -q "'$(sha256sum <"$folder/$release.tar.gz" | cut -d' ' -f1)'" "$recipes/PKGBUILD" ||
  ! grep -qx "validpgpkeys=('$key')" "$recipes/PKGBUILD"; then
  fail "the PKGBUILD is not this release's"
fi
cmp "$recipes/debian/upstream/signing-key.asc" "$folder/signing-key.asc" || fail "the Debian recipe lacks the key"
if grep -r -l '@[A-Z_]*@' "$recipes"; then fail "a recipe has a placeholder left"; fi
grep -q "valgrind \[$(architectures valgrind | paste -sd' ')\]" "$recipes/debian/control" ||
  fail "the Debian recipe's valgrind is not the table's"
# A refusal keeps the signatures of an earlier signing, and names those
# that a change since has broken.
refused "neither Ed25519 nor RSA of 3072" sign "$(command -v gpg)" "$weak"
[ -f "$recipes/PKGBUILD" ] || fail "a refusal to sign removed the recipes"
if grep -q "no longer verifies" "$scratch/refusal.log"; then fail "a refusal named good signatures as broken"; fi
cp "$folder/SHA256SUMS" "$scratch/SHA256SUMS"
(cd "$folder" && change_sum)
refused "does not match its sum" sign "$(command -v gpg)" "$key"
grep -qx "sign: SHA256SUMS.asc in $folder, of an earlier signing, no longer verifies: .*" "$scratch/refusal.log" ||
  { cat "$scratch/refusal.log"; fail "a refusal did not name the signature that no longer verifies"; }
cp "$scratch/SHA256SUMS" "$folder/SHA256SUMS"
# The recipes are written for a signed release only.
for file in "${signed[@]}"; do rm "$folder/$file"; done
if cmake --build "$scratch/clone/build" --target recipes >"$scratch/recipes.log" 2>&1; then
  fail "recipes were written for an unsigned release"
fi
grep -q "recipes: .* is not a signed release" "$scratch/recipes.log" || { cat "$scratch/recipes.log"; fail "no reason given"; }
[ ! -e "$recipes.new" ] || fail "a refused recipes target left $recipes.new"
quiet cmake --build "$scratch/clone/build" --target sign
# The recipes fetch from where the release was made for, as its SBOM names
# it, and from no other address; one given with a slash at its end makes no //.
printf '{"packages": [{"downloadLocation": "http://elsewhere.invalid/releases/%s.tar.gz"}]}\n' "$release" \
  >"$folder/$release.spdx.json"
quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" -DDIAMOND_DOWNLOAD_URL=http://elsewhere.invalid/releases/
quiet cmake --build "$scratch/clone/build" --target recipes || fail "the recipes were refused the release's own address"
if grep -r -l 'elsewhere.invalid/releases//' "$recipes"; then fail "a recipe has // in its address"; fi
quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" -DDIAMOND_DOWNLOAD_URL=http://other.invalid/releases
if cmake --build "$scratch/clone/build" --target recipes >"$scratch/recipes.log" 2>&1; then
  fail "the recipes took an address other than the release's"
fi
grep -q "recipes: .* was made for downloads under http://elsewhere.invalid/releases, not http://other.invalid/releases" \
  "$scratch/recipes.log" || { cat "$scratch/recipes.log"; fail "the recipes refused another address, but not for it"; }
rm "$folder/$release.spdx.json"
# Signed by the layered key that RELEASING.md recommends, the recipes name
# its primary, which makepkg's validpgpkeys checks, not the subkey that signed.
for file in "${signed[@]}"; do rm "$folder/$file"; done
quiet cmake -S "$scratch/clone" -B "$scratch/clone/build" -DDIAMOND_DOWNLOAD_URL=http://elsewhere.invalid/releases \
  -DDIAMOND_SIGNING_KEY="$layered"
quiet cmake --build "$scratch/clone/build" --target sign
quiet cmake --build "$scratch/clone/build" --target recipes
grep -qx "validpgpkeys=('$layered')" "$recipes/PKGBUILD" ||
  fail "the PKGBUILD of a layered key's release names $(grep validpgpkeys "$recipes/PKGBUILD"), not its primary $layered"

# As the README verifies a download, from a folder of a user's own.
user=$scratch/user
mkdir "$user"
cp "$folder"/* "$user/"
cd "$user"
gpg --batch --yes --dearmor --output key.gpg signing-key.asc
verify_gpgv() { gpgv --keyring ./key.gpg SHA256SUMS.asc SHA256SUMS && gpgv --keyring ./key.gpg "$release.tar.gz.asc" "$release.tar.gz"; }
verify_sqv() { sqv --keyring signing-key.asc SHA256SUMS.asc SHA256SUMS && sqv --keyring signing-key.asc "$release.tar.gz.asc" "$release.tar.gz"; }
verify_sums() { sha256sum -c --ignore-missing SHA256SUMS; }
for check in verify_gpgv verify_sqv verify_sums; do quiet "$check" || fail "$check fails the signed release"; done
echo "   gpgv, sqv and sha256sum verify the signed release"

# Each fault, the command after $1, made in a copy of the verified folder;
# each check that should see it, of the blank-separated list $1, must fail.
faulty() {
  local checks=$1 check
  shift
  rm -rf "$scratch/faulty" && cp -r "$user" "$scratch/faulty"
  (cd "$scratch/faulty" && "$@")
  for check in $checks; do
    if (cd "$scratch/faulty" && "$check" >/dev/null 2>&1); then fail "$check passed $*"; fi
  done
}
faulty "verify_gpgv verify_sqv verify_sums" change_byte "$release.tar.gz"
faulty "verify_gpgv verify_sqv" change_sum
for file in SHA256SUMS "$release.tar.gz"; do
  faulty "verify_gpgv verify_sqv" sign_as "$other" "$file"
  faulty "verify_gpgv verify_sqv" rm "$file.asc"
done
echo "   each refuses a changed byte, a changed sum, another key's signature and a missing one"
