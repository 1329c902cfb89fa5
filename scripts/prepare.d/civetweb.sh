#!/usr/bin/env bash
# Fetches Debian's civetweb source package into third_party/civetweb-src once.
# The web server is built from that source against OpenSSL 3 (the binary
# package is built for the OpenSSL 1.1 interface and fails on every HTTPS
# connection). Quiet and quick when the source is already there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dest=$root/third_party/civetweb-src
[ -f "$dest/src/civetweb.c" ] && [ -f "$dest/include/civetweb.h" ] && exit 0

su=""
[ "$(id -u)" = 0 ] || su=sudo
log() { printf '[setup] %s\n' "$*" >&2; }

# apt-get source needs deb-src entries for the same Debian suites as the
# binary packages; add them beside the existing sources when missing.
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  log "enabling Debian source packages"
  $su tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

log "fetching the civetweb source package"
$su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
work=$(mktemp -d "$root/third_party/.civetweb.XXXXXX" 2>/dev/null || { mkdir -p "$root/third_party"; mktemp -d "$root/third_party/.civetweb.XXXXXX"; })
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -qq civetweb >/dev/null 2>&1) || {
  log "apt-get source civetweb failed"; exit 1; }
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'civetweb-*' | head -n 1)
[ -n "$src" ] && [ -f "$src/src/civetweb.c" ] || { log "civetweb source not found after apt-get source"; exit 1; }
rm -rf "$dest"
mv "$src" "$dest"
