#!/usr/bin/env bash
# Runs the remote readings journal's fuzz target (a log or snapshot of
# arbitrary bytes decoded into a results store, taken from twice and listed
# again) for a bounded time; a crash, a reading handed out twice, bytes
# accounted for other than once or a sanitizer report fails. The seed is a
# record of a failed poll and one of two readings of probe 5 ("NVRJ",
# length, CRC-32, then the kind (3 states, 1 readings), the probe, the count
# and the entries), with a byte of junk between them that the decoder skips.
source "$(dirname "$0")/../lib/fuzz.sh"

seed=$(python3 - <<'PY'
import struct, zlib
def text(s): return struct.pack('<I', len(s)) + s
def record(payload): return struct.pack('<III', 0x4A52564E, len(payload), zlib.crc32(payload)) + payload
state = struct.pack('<q', 7) + text(b'sysuptime') + struct.pack('<qii', 1699999970, -1, 3) + text(b'no answer in time')
body = b''
for t, v in ((1700000000, 1.0), (1700000030, 2.0)):
    body += struct.pack('<q', 7) + text(b'sysuptime') + text(b'') + text(b'') + struct.pack('<qid', t, 12, v)
data = record(b'\x03' + struct.pack('<qI', 5, 1) + state) + b'\x00' + record(b'\x01' + struct.pack('<qI', 5, 2) + body)
print(''.join('\\x%02x' % b for b in data))
PY
)
nv_fuzz_check_seeded fuzz_remote_journal "$seed"
