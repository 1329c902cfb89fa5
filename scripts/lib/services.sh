# Starts and stops the servers the tests talk to. Each scripts/services.d/X.sh
# takes "start" or "stop"; on start it prints "export NAME=value" lines that
# tell the tests where the server listens. Every start is bounded in time.
# A script that also takes "report" prints there what went wrong with its
# server during the run (nothing when it ran throughout): MariaDB's, which
# is started again should it end, so that the tests after it can connect.
NV_SERVICES_STARTED=()

nv_services_start() {
  local svc out
  for svc in "$NV_ROOT"/scripts/services.d/*.sh; do
    [ -e "$svc" ] || continue
    out=$(timeout 180 bash "$svc" start) || { nv_log "service $(basename "$svc") did not start"; exit 1; }
    eval "$out"
    NV_SERVICES_STARTED+=("$svc")
  done
}

nv_services_stop() {
  local svc
  for svc in "${NV_SERVICES_STARTED[@]}"; do
    timeout 60 bash "$svc" stop >/dev/null 2>&1 || true
  done
}

# Prints what went wrong with the servers during the run; true when one did.
nv_services_report() {
  local svc out said=1
  for svc in "${NV_SERVICES_STARTED[@]}"; do
    grep -q '^  report)' "$svc" || continue
    out=$(timeout 30 bash "$svc" report 2>&1) || true
    [ -n "$out" ] || continue
    printf '%s\n' "$out" >&2
    said=0
  done
  return $said
}
