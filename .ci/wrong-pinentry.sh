#!/bin/sh
# A pinentry whose user gives a wrong passphrase every time it is asked, as
# gpg-agent's pinentry-program: Assuan's greeting, then OK to every command
# but GETPIN, which is answered with a passphrase that no key has.
echo "OK Pleased to meet you"
while read -r command _; do
  case $command in
    GETPIN) echo "D not the passphrase"; echo "OK" ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
