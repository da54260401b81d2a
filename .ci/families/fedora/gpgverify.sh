#!/bin/sh
# Fedora's gpgverify, which Debian's rpm lacks, as redhat-rpm-config's script
# does it: the keyring dearmoured into a home of its own, then gpgv.
#   gpgverify.sh --keyring=KEYRING --signature=SIGNATURE --data=DATA
set -e
for arg; do
  case $arg in
    --keyring=*) keyring=${arg#*=} ;;
    --signature=*) signature=${arg#*=} ;;
    --data=*) data=${arg#*=} ;;
  esac
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
gpg --homedir "$home" --batch --quiet --dearmor --output "$home/keyring.gpg" "$keyring"
gpgv --homedir "$home" --keyring "$home/keyring.gpg" "$signature" "$data"
