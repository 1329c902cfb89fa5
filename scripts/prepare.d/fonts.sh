#!/usr/bin/env bash
# Installs the open console fonts (Public Sans, IBM Plex Mono) from the npm
# registry into third_party/fonts once; the asset embedding step picks the
# font files it needs from there. Quiet when they are present.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dest=$root/third_party/fonts
pkgs=(@fontsource/public-sans @fontsource/ibm-plex-mono)
have=1
for p in "${pkgs[@]}"; do [ -f "$dest/node_modules/$p/package.json" ] || have=0; done
[ "$have" = 1 ] && exit 0
if ! command -v npm >/dev/null 2>&1; then
  printf '[setup] npm is missing: install Node.js with npm\n' >&2; exit 1
fi
printf '[setup] fetching the console fonts\n' >&2
mkdir -p "$dest"
npm install --no-save --no-audit --no-fund --loglevel=error --prefix "$dest" "${pkgs[@]}" >/dev/null
