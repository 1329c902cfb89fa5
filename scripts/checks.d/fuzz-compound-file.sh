#!/usr/bin/env bash
# Builds the compound file fuzz target (the probe installer's container
# written from arbitrary stream sets and read back by the target's own
# reader) with clang in a build folder of its own and runs it for a bounded
# time from a few seed stream sets; a crash, a file that does not read back
# or a sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_compound_file \
  '\x04File\xff\x0f\x06_Table\x00\x10' \
  '\x0a\x05SummaryIn\x30\x01\x02ab\x00\x00\x02AB\x01\x00' \
  '\x1e\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9a\x9b\x9c\x9d\x9e\xff\xff' \
  '\x01a\xa0\xf0\x01b\x3f\x00\x01c\x40\x00\x01d\x41\x00'
