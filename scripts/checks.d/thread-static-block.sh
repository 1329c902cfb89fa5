#!/usr/bin/env bash
# norvand's per-thread static block (its thread_local variables, the ELF TLS
# segment) stays at most 4 KiB: the C library sets it up in every thread, the
# console's many idle web workers included, so a thread_local array there is
# paid once a thread. Large per-thread buffers are allocated at first use.
source "$(dirname "$0")/../lib/common.sh"
bin=$NV_BUILD/norvand/norvand
[ -x "$bin" ] || { echo "thread-static-block: $bin is not built" >&2; exit 1; }
limit=4096
hex=$(readelf -lW "$bin" | awk '$1 == "TLS" { print $6 }')
size=$((${hex:-0}))
if [ "$size" -gt "$limit" ]; then
  echo "thread-static-block: norvand's thread_local variables take $size bytes a thread (at most $limit); the largest:" >&2
  readelf -sW "$bin" | awk '$4 == "TLS" { print $3, $8 }' | sort -n | tail -5 | c++filt >&2
  exit 1
fi
echo "thread-static-block: $size bytes a thread (at most $limit)"
