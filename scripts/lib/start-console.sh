#!/usr/bin/env bash
# Starts the built norvand in console mode. On a fresh machine (no key file
# naming a data home) the data home is var/ under the checkout: the key file
# is written to point there. When the data home holds no norvand.cnf yet, a
# minimal one is written through the configuration writer (SQLite in the
# data home, HTTPS on 8443, the database confirmed). A configured machine is
# left as it is.
set -euo pipefail
NV_ROOT=${NV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
NV_BUILD=${NV_BUILD:-$NV_ROOT/build}
NV_ETC=${NORVANE_ETC:-/etc}
key="$NV_ETC/norvane/monitor/AppDataPath"
legacy="$NV_ETC/norvane/AppDataPath"

su=
[ "$(id -u)" = 0 ] || su=sudo

if [ ! -e "$key" ] && [ ! -e "$legacy" ]; then
  home="$NV_ROOT/var"
  mkdir -p "$home"
  tmp=$(mktemp)
  trap 'rm -f "$tmp"' EXIT
  printf '%s\n' "$home" >"$tmp"
  $su install -d -m 0755 -o root -g root "$NV_ETC/norvane" "$NV_ETC/norvane/monitor"
  $su install -m 0644 -o root -g root "$tmp" "$key"
  printf '[setup] data home %s (key file %s)\n' "$home" "$key" >&2
fi

$su env ${NORVANE_ETC:+NORVANE_ETC="$NORVANE_ETC"} "$NV_BUILD/norvand/norvand-firstconfig"
exec $su env ${NORVANE_ETC:+NORVANE_ETC="$NORVANE_ETC"} "$NV_BUILD/norvand/norvand" -console "$@"
