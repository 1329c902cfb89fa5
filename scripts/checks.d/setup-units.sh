#!/usr/bin/env bash
# The set-up's unit quieting (nv_quiet_units of scripts/lib/common.sh) over a
# package of every kind of unit, with dpkg-query and systemctl stand-ins that
# keep each unit's boot state in a folder: afterwards every unit answers
# "disabled" or "masked" to is-enabled, a template is left to its instances,
# and nothing is asked of the machine's own systemd.
source "$(dirname "$0")/../lib/common.sh"
nv_need_root() { :; }

fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/bin" "$fake/state"
cat >"$fake/bin/dpkg-query" <<'EOF'
#!/bin/sh
# -L PACKAGE: the files of the one package this check knows.
[ "$1" = -L ] && [ "$2" = nv-fake-server ] || exit 1
printf '%s\n' /lib/systemd/system /lib/systemd/system/nv-fake.service /lib/systemd/system/nv-fake.socket \
  /lib/systemd/system/nv-fake@.service /usr/lib/systemd/system/nv-fake-static.service \
  /usr/lib/systemd/system/nv-fake.timer /etc/init.d/nv-fake-legacy /usr/sbin/nv-fake-daemon
EOF
cat >"$fake/bin/systemctl" <<EOF
#!/bin/sh
# is-enabled, disable, mask and stop of units whose state is a file of
# $fake/state; a static unit stays static when disabled.
state=$fake/state
EOF
cat >>"$fake/bin/systemctl" <<'EOF'
cmd=$1
shift
[ "$1" = --quiet ] && shift
unit=$1
case "$cmd" in
  is-enabled) cat "$state/$unit" 2>/dev/null || echo enabled ;;
  disable) [ "$(cat "$state/$unit" 2>/dev/null)" = static ] || echo disabled >"$state/$unit" ;;
  mask) echo masked >"$state/$unit" ;;
  stop) echo "$unit" >>"$state/stopped" ;;
  *) exit 1 ;;
esac
EOF
chmod +x "$fake/bin/dpkg-query" "$fake/bin/systemctl"
echo static >"$fake/state/nv-fake-static.service"
PATH="$fake/bin:$PATH"

nv_quiet_units nv-fake-server 2>/dev/null
fail=0
for unit in nv-fake.service nv-fake.socket nv-fake.timer nv-fake-legacy.service nv-fake-static.service; do
  got=$(systemctl is-enabled "$unit")
  case "$got" in
    disabled | masked) ;;
    *) echo "setup-units: $unit answers \"$got\", not disabled or masked" >&2; fail=1 ;;
  esac
done
if [ "$(systemctl is-enabled nv-fake-static.service)" != masked ]; then
  echo "setup-units: the static unit was not masked" >&2
  fail=1
fi
if [ -e "$fake/state/nv-fake@.service" ]; then
  echo "setup-units: the template unit was touched" >&2
  fail=1
fi
exit $fail
