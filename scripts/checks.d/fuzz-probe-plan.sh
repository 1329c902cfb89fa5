#!/usr/bin/env bash
# Builds the probe's plan fuzz target (the application of pushed plans,
# decoded ones and ones of arbitrary spec texts, addresses, scopes and
# flags) with clang in a build folder of its own and runs it for a bounded
# time from a few seeds; a crash, a sensor without code, method or interval
# or a sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
# Seeds: a built plan of an address, a scope and an icmp and a broken spec
# text; an encoded plan of version 3 with one device and one sensor.
nv_fuzz_check_seeded fuzz_probe_plan \
  '\x00\x09\x01\x0b\x00203.0.113.2\x0e\x00203.0.113.0/24\x16\x00code=ping\nmethod=icmp\n\x05\x00x=y\\' \
  '\x01\x00\x00\x08\x03\x12\x1e\x0a\x01g\x12\x0b203.0.113.2\x1a\x0c\x10\x3c\x22\x08code=p\nm'
