#!/usr/bin/env bash
# Fetches the MIB texts that Debian ships into third_party/mibs/<package>/
# once: the packages are downloaded with apt-get and unpacked with dpkg -x in
# a scratch folder, only their MIB folders are kept, nothing is installed.
# The build compiles third_party/mibs into mibdefault.db beside norvand.
# Quiet when the texts are present.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dest=$root/third_party/mibs
# package and the folder of its MIB texts inside the package
sets=(
  "libsnmp-base usr/share/snmp/mibs"
  "erlang-snmp usr/lib/erlang/lib/snmp-*/mibs"
  "kamailio-snmpstats-modules usr/share/snmp/mibs"
  "keepalived usr/share/snmp/mibs"
)
have=1
for s in "${sets[@]}"; do [ -f "$dest/${s%% *}/.complete" ] || have=0; done
[ "$have" = 1 ] && exit 0
printf '[setup] fetching the Debian MIB texts\n' >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user must be able to write there
for s in "${sets[@]}"; do
  pkg=${s%% *}
  folder=${s#* }
  [ -f "$dest/$pkg/.complete" ] && continue
  if ! (cd "$work" && apt-get download -q "$pkg" >"$work/apt.log" 2>&1); then
    cat "$work/apt.log" >&2
    exit 1
  fi
  mkdir -p "$work/x-$pkg"
  dpkg -x "$work"/"${pkg}"_*.deb "$work/x-$pkg"
  rm -rf "$dest/$pkg"
  mkdir -p "$dest/$pkg"
  found=0
  for src in "$work/x-$pkg"/$folder; do
    [ -d "$src" ] || continue
    cp -R "$src/." "$dest/$pkg/"
    found=1
  done
  # MIB texts only: erlang-snmp keeps instrumentation (.funcs) beside them
  if [ "$found" = 0 ]; then
    printf '[setup] %s holds no MIB folder %s\n' "$pkg" "$folder" >&2
    exit 1
  fi
  find "$dest/$pkg" -name '*.funcs' -delete
  touch "$dest/$pkg/.complete"  # empty: the compiler passes over empty files
done
