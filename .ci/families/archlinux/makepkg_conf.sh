#!/usr/bin/env bash
# Prints what makepkg.conf beside this file sets for the variable $1, read
# as makepkg reads it: as bash, after the system's own /etc/makepkg.conf.
#   bash .ci/families/archlinux/makepkg_conf.sh NAME
set -e
# shellcheck source=/dev/null # the system's and ours, read at run time
. "$(dirname "$0")/makepkg.conf"
printf '%s\n' "${!1}"
