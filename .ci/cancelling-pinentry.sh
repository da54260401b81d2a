#!/bin/sh
# A pinentry whose user cancels every passphrase it asks for, as gpg-agent's
# pinentry-program: Assuan's greeting, then OK to every command but GETPIN,
# which is answered with GPG_ERR_CANCELED from the pinentry (83886179).
echo "OK Pleased to meet you"
while read -r command _; do
  case $command in
    GETPIN) echo "ERR 83886179 Operation cancelled <Pinentry>" ;;
    BYE) echo "OK closing connection"; exit 0 ;;
    *) echo "OK" ;;
  esac
done
