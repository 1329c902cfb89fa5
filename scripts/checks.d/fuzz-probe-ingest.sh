#!/usr/bin/env bash
# Runs the probe ingest fuzz target (one shipped envelope stored by the
# central ingest over SQLite, and the capabilities JSON) for a bounded time;
# a crash, a broken promise or a sanitizer report fails. The seeds are a
# metric batch for a known device, a health beat, and a method list.
source "$(dirname "$0")/../lib/fuzz.sh"

nv_fuzz_check_seeded fuzz_probe_ingest \
  '\x08\x01\x10\x05\xb2\x01\x1c\x0a\x1a\x0a\x05dev-a\x12\x11\x0a\x04ping\x10\x01\x19\x00\x00\x00\x00\x00\x00\xf0\x3f' \
  '\x08\x01\x10\x06\xd2\x01\x0b\x09\x00\x00\x00\x00\x00\x00\x24\x40\x18\x03' \
  'icmp\nsnmp\nwmi'
