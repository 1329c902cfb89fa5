#!/usr/bin/env bash
# dovecot is installed only so that the mail check tests can start it with a
# configuration of their own on loopback: the system's unit stays disabled
# (and stopped), so that neither install nor a reboot opens IMAP and POP3
# ports on this machine's network. Quiet when it is already disabled or not
# installed.
set -euo pipefail
command -v systemctl >/dev/null 2>&1 || exit 0
su=""
[ "$(id -u)" = 0 ] || su=sudo
for unit in dovecot.service dovecot.socket; do
  state=$(systemctl is-enabled "$unit" 2>/dev/null || true)
  case "$state" in
    enabled|enabled-runtime)
      $su systemctl disable --quiet "$unit" 2>/dev/null || true
      $su systemctl stop --quiet "$unit" 2>/dev/null || true ;;
  esac
done
