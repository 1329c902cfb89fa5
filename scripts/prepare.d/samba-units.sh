#!/usr/bin/env bash
# Samba is installed only so that the discovery tests can start nmbd inside
# network namespaces of their own: its units stay disabled, so that a reboot
# never starts a NetBIOS or SMB server on this machine's network. Quiet when
# they are already disabled or samba is not installed.
set -euo pipefail
[ "${NV_SETUP_MODE:-test}" = run ] && exit 0
command -v systemctl >/dev/null 2>&1 || exit 0
su=""
[ "$(id -u)" = 0 ] || su=sudo
for unit in nmbd.service smbd.service samba-ad-dc.service; do
  state=$(systemctl is-enabled "$unit" 2>/dev/null || true)
  case "$state" in
    enabled|enabled-runtime) $su systemctl disable --quiet "$unit" 2>/dev/null || true ;;
  esac
done
