#!/usr/bin/env bash
# Installs the OPC UA test server's npm modules (node-opcua-server, pinned
# by tests/peers/opcua/package-lock.json) into tests/peers/opcua/node_modules
# with `npm ci` when they are missing or the lock changed; install scripts
# are not run. npm itself comes with this machine's Node.js and is
# installed only when missing.
set -euo pipefail
[ "${NV_SETUP_MODE:-test}" = run ] && exit 0
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$root/tests/peers/opcua
stamp=$dir/node_modules/.nv-lock-sha256
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$dir/node_modules/node-opcua-server/package.json" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  su=""
  [ "$(id -u)" = 0 ] || su=sudo
  printf '[setup] installing npm\n' >&2
  $su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends npm >/dev/null
fi
printf '[setup] installing the OPC UA test server'"'"'s npm modules\n' >&2
(cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
printf '%s\n' "$want" >"$stamp"
