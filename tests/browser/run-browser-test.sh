#!/bin/sh
# Runs one browser test file with node's test runner inside a new network
# namespace with only loopback up. Exits 77 (skipped) when chromium, the npm
# modules or root are missing, unless CI=true, where that is a failure.
here=$(cd "$(dirname "$0")" && pwd)
missing=
command -v chromium >/dev/null 2>&1 || missing="the chromium package"
[ -f "$here/node_modules/playwright-core/package.json" ] || missing="${missing:+$missing, }the npm modules (npm ci in tests/browser)"
command -v node >/dev/null 2>&1 || missing="${missing:+$missing, }node"
[ "$(id -u)" = 0 ] || missing="${missing:+$missing, }root (for unshare -n)"
if [ -n "$missing" ]; then
  echo "browser test skipped: missing $missing" >&2
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
exec unshare -n sh -c 'ip link set lo up && exec node --test --test-reporter=spec "$0"' "$1"
