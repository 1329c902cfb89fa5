#!/usr/bin/env bash
# lldpd and Kea are installed only so that the discovery tests can start
# them inside network namespaces of their own: their units stay disabled
# (and stopped), so that neither install nor a reboot starts an LLDP
# announcer or a DHCP server on this machine's network. Quiet when they are
# already disabled or not installed.
set -euo pipefail
command -v systemctl >/dev/null 2>&1 || exit 0
su=""
[ "$(id -u)" = 0 ] || su=sudo
for unit in lldpd.service kea-dhcp4-server.service kea-ctrl-agent.service kea-dhcp6-server.service \
            kea-dhcp-ddns-server.service; do
  state=$(systemctl is-enabled "$unit" 2>/dev/null || true)
  case "$state" in
    enabled|enabled-runtime)
      $su systemctl disable --quiet "$unit" 2>/dev/null || true
      $su systemctl stop --quiet "$unit" 2>/dev/null || true ;;
  esac
done
