#!/usr/bin/env bash
# Builds the probe link fuzz target (frame splitter, envelope decoder and
# the converters of decoded bodies) with clang in a build folder of its own
# and runs it for a bounded time from a few seed envelopes; a crash or
# sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_probe_link \
  'NV\x01\x00\x00\x00\x00\x05\x08\x01\xda\x01\x00' \
  '\x08\x01\xca\x01\x1a\x0a\x05run-1\x12\x0d\x0a\x0810.0.0.5\x7a\x01x\x18\x01\x22\x02\x08\x01' \
  '\x08\x01\xc2\x01\x10\x0a\x03lab\x12\x09\x0a\x0110\x12\x04snmp' \
  '\x08\x01\xba\x01\x0e\x0a\x0c\x08\x0b\x1a\x08\x08\x02\x12\x04disk'
