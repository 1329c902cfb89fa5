# Shared by scripts/run and scripts/test: install what is missing, then build.
# Packages are listed one a line ('#' starts a comment) in two kinds of list:
# scripts/packages/*.txt hold what norvand needs to build and run (installed
# by both commands), scripts/packages/test/*.txt the test peers: frameworks,
# throwaway servers, the browser, the fuzzing compiler (scripts/test only).
# Every unit of a package the set-up installs is disabled and stopped, so no
# server it brings starts now or at the next boot. scripts/prepare.d/*.sh run
# after the install and before the build (for source packages and assets
# that are fetched, never committed).
set -euo pipefail

NV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
NV_BUILD=${NV_BUILD:-$NV_ROOT/build}
export NV_ROOT NV_BUILD

nv_log() { printf '[setup] %s\n' "$*" >&2; }

# The wall time of a run's phases: nv_phase NAME ends the phase running (if
# any) and starts NAME; nv_phase_report ends the last one and prints each
# phase's minutes and seconds, and the total.
NV_PHASE_NAMES=()
NV_PHASE_SECONDS=()
NV_PHASE_NAME=""
NV_PHASE_START=0
nv_phase_end() {
  [ -n "$NV_PHASE_NAME" ] || return 0
  NV_PHASE_NAMES+=("$NV_PHASE_NAME")
  NV_PHASE_SECONDS+=($(($(date +%s) - NV_PHASE_START)))
  NV_PHASE_NAME=""
}
nv_phase() {
  nv_phase_end
  NV_PHASE_NAME=$1
  NV_PHASE_START=$(date +%s)
}
nv_phase_report() {
  nv_phase_end
  [ ${#NV_PHASE_NAMES[@]} -gt 0 ] || return 0
  local i total=0 s
  printf '[time] %-12s %s\n' phase "wall time" >&2
  for i in "${!NV_PHASE_NAMES[@]}"; do
    s=${NV_PHASE_SECONDS[$i]}
    total=$((total + s))
    printf '[time] %-12s %dm%02ds\n' "${NV_PHASE_NAMES[$i]}" $((s / 60)) $((s % 60)) >&2
  done
  printf '[time] %-12s %dm%02ds\n' total $((total / 60)) $((total % 60)) >&2
}

nv_need_root() {
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1; then echo sudo; return; fi
    nv_log "missing packages can only be installed as root"; exit 1
  fi
}

# The packages named by the lists in the folders given, one a line.
nv_listed_packages() {
  local dir list
  for dir in "$@"; do
    for list in "$dir"/*.txt; do
      if [ -e "$list" ]; then cat "$list"; fi
    done
  done | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

nv_installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort -u
}

# The systemd units and init scripts (as their units) of the packages given;
# neither templates nor aliases, which follow their unit.
nv_package_units() {
  local pkg path
  for pkg in "$@"; do
    dpkg-query -L "$pkg" 2>/dev/null || true
  done | while read -r path; do
    [ -L "$path" ] && continue
    case "$path" in
      /lib/systemd/system/*@.* | /usr/lib/systemd/system/*@.*) ;;
      /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /lib/systemd/system/*.timer | \
        /lib/systemd/system/*.path | /usr/lib/systemd/system/*.service | /usr/lib/systemd/system/*.socket | \
        /usr/lib/systemd/system/*.timer | /usr/lib/systemd/system/*.path)
        case "${path%/*}" in /lib/systemd/system | /usr/lib/systemd/system) basename "$path" ;; esac ;;
      /etc/init.d/*) if [ "${path%/*}" = /etc/init.d ]; then printf '%s.service\n' "$(basename "$path")"; fi ;;
    esac
  done | sort -u
}

# What systemctl answers for a unit's boot state (its last line of output).
nv_unit_state() { systemctl is-enabled "$1" 2>/dev/null | tail -n 1 || true; }

# Each unit of the packages given is disabled and, under a running systemd,
# stopped; one that still answers other than "disabled" (a static unit, one
# started by another) is masked. Servers the set-up installed for the tests
# must not run on the user's network.
nv_quiet_units() {
  command -v systemctl >/dev/null 2>&1 || return 0
  local su unit state
  su=$(nv_need_root || true)
  for unit in $(nv_package_units "$@"); do
    $su systemctl disable --quiet "$unit" >/dev/null 2>&1 || true
    if [ -d /run/systemd/system ]; then $su systemctl stop "$unit" >/dev/null 2>&1 || true; fi
    state=$(nv_unit_state "$unit")
    case "$state" in
      disabled | masked | "") ;;
      *) $su systemctl mask --quiet "$unit" >/dev/null 2>&1 || true ;;
    esac
    nv_log "unit $unit: $(nv_unit_state "$unit")"
  done
}

# Installs what is missing of the run lists, and of the test lists with
# "test"; then quiets the units of every package that came with them.
nv_install_packages() {
  local dirs=("$NV_ROOT/scripts/packages") want missing=() pkg before after
  [ "${1:-run}" = test ] && dirs+=("$NV_ROOT/scripts/packages/test")
  want=$(nv_listed_packages "${dirs[@]}")
  for pkg in $want; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local su; su=$(nv_need_root || true)
  nv_log "installing: ${missing[*]}"
  before=$(nv_installed_packages)
  $su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  # Server packages must not start their daemons on install: tests start
  # their own throwaway instances on loopback.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $su tee /usr/sbin/policy-rc.d >/dev/null
    $su chmod 755 /usr/sbin/policy-rc.d
    NV_POLICY_RC=1
  fi
  local rc=0
  $su env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || rc=$?
  if [ "${NV_POLICY_RC:-0}" = 1 ]; then $su rm -f /usr/sbin/policy-rc.d; fi
  after=$(nv_installed_packages)
  # shellcheck disable=SC2046
  nv_quiet_units $(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after"))
  return $rc
}

nv_prepare() {
  local hook
  for hook in "$NV_ROOT"/scripts/prepare.d/*.sh; do
    [ -e "$hook" ] || continue
    bash "$hook"
  done
}

# "run": configures a first build without tests and benchmarks and builds
# norvand and its first configuration writer; "test": configures with both
# (again when an earlier run left them out) and builds everything. Further
# arguments go to the first configure.
nv_build() {
  local mode=${1:-run}
  shift || true
  local jobs=${NV_JOBS:-$(nproc)}
  if [ "$mode" = test ]; then
    # The benchmarks are built too unless the arguments say -DNV_BUILD_BENCH=OFF;
    # a busy test takes one parallel slot unless they say -DNV_TEST_BUSY_SLOTS=N.
    local bench=ON slots=1 arg
    for arg in "$@"; do
      [ "$arg" = -DNV_BUILD_BENCH=OFF ] && bench=OFF
      case $arg in -DNV_TEST_BUSY_SLOTS=*) slots=${arg#*=} ;; esac
    done
    if [ ! -f "$NV_BUILD/build.ninja" ] || ! grep -q '^NV_BUILD_TESTS:BOOL=ON' "$NV_BUILD/CMakeCache.txt" ||
      ! grep -q "^NV_BUILD_BENCH:BOOL=$bench" "$NV_BUILD/CMakeCache.txt" ||
      ! grep -q "^NV_TEST_BUSY_SLOTS:STRING=$slots\$" "$NV_BUILD/CMakeCache.txt"; then
      cmake -S "$NV_ROOT" -B "$NV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON \
        -DNV_BUILD_BENCH=ON -DNV_TEST_BUSY_SLOTS=1 "$@" >/dev/null
    fi
    cmake --build "$NV_BUILD" -j "$jobs"
    return
  fi
  if [ ! -f "$NV_BUILD/build.ninja" ]; then
    cmake -S "$NV_ROOT" -B "$NV_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=OFF \
      -DNV_BUILD_BENCH=OFF "$@" >/dev/null
  fi
  cmake --build "$NV_BUILD" -j "$jobs" --target norvand norvand-firstconfig
}

# nv_setup run|test [configure arguments]
nv_setup() {
  local mode=${1:-run}
  shift || true
  nv_phase set-up
  nv_install_packages "$mode"
  # Hooks that fetch what only the tests use read the mode and skip a run.
  NV_SETUP_MODE=$mode nv_prepare
  nv_phase build
  nv_build "$mode" "$@"
}
