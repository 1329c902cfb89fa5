#!/usr/bin/env bash
# Builds the probe package fuzz target (the Host header's validation, zip
# writer entry sequences and installer bundles over a reader of arbitrary
# chunk sizes, each archive read back by the target's own reader) with
# clang in a build folder of its own and runs it for a bounded time from a
# few seeds; a crash, an archive that does not read back or a sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_probe_package \
  '\x0010.0.0.5:8443' '\x00[fe80::1]:8443' '\x00a\x0fmode=central' '\x00fe80::1' \
  '\x01\x07\x02norvand\x7fELF\x0bnorvand.cnf\x00' \
  '\x02\x03\x00\x01\x05\x02MSI bytes of the installer'
