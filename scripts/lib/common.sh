# Shared by scripts/run and scripts/test: install what is missing, then build.
# Packages are listed one a line in scripts/packages/*.txt ('#' starts a
# comment); scripts/prepare.d/*.sh run after the install and before the
# build (for source packages and assets that are fetched, never committed).
set -euo pipefail

NV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NV_BUILD=${NV_BUILD:-$NV_ROOT/build}
export NV_ROOT NV_BUILD

nv_log() { printf '[setup] %s\n' "$*" >&2; }

nv_need_root() {
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; return; fi
    nv_log "missing packages can only be installed as root"; exit 1
  fi
}

nv_install_packages() {
  local want missing=() pkg
  want=$(cat "$NV_ROOT"/scripts/packages/*.txt "$NV_ROOT"/scripts/packages/test/*.txt 2>/dev/null | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
  for pkg in $want; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local su; su=$(nv_need_root || true)
  nv_log "installing: ${missing[*]}"
  $su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  # Server packages must not start their daemons on install: tests start
  # their own throwaway instances on loopback.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $su tee /usr/sbin/policy-rc.d >/dev/null
    $su chmod 755 /usr/sbin/policy-rc.d
    NV_POLICY_RC=1
  fi
  $su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  if [ "${NV_POLICY_RC:-0}" = 1 ]; then $su rm -f /usr/sbin/policy-rc.d; fi
}

nv_prepare() {
  local hook
  for hook in "$NV_ROOT"/scripts/prepare.d/*.sh; do
    [ -e "$hook" ] || continue
    bash "$hook"
  done
}

nv_build() {
  local jobs=${NV_JOBS:-$(nproc)}
  if [ ! -f "$NV_BUILD/build.ninja" ]; then
    cmake -S "$NV_ROOT" -B "$NV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
  cmake --build "$NV_BUILD" -j "$jobs"
}

nv_setup() {
  nv_install_packages
  nv_prepare
  nv_build "$@"
}
