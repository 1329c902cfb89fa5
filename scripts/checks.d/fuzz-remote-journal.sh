#!/usr/bin/env bash
# Runs the remote readings journal's fuzz target (a log or snapshot of
# arbitrary bytes decoded into a results store, taken from twice and listed
# again) for a bounded time; a crash, a reading handed out twice or a
# sanitizer report fails. The seed is one record of two readings of probe 5
# ("NVRJ", length, CRC-32, then kind 1, the probe, the count and the
# readings).
source "$(dirname "$0")/../lib/fuzz.sh"

seed=$(python3 - <<'PY'
import struct, zlib
def text(s): return struct.pack('<I', len(s)) + s
body = b''
for t, v in ((1700000000, 1.0), (1700000030, 2.0)):
    body += struct.pack('<q', 7) + text(b'sysuptime') + text(b'') + text(b'') + struct.pack('<qid', t, 12, v)
payload = b'\x01' + struct.pack('<qI', 5, 2) + body
record = struct.pack('<III', 0x4A52564E, len(payload), zlib.crc32(payload)) + payload
print(''.join('\\x%02x' % b for b in record))
PY
)
nv_fuzz_check_seeded fuzz_remote_journal "$seed"
