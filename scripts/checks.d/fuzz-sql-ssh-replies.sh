#!/usr/bin/env bash
# Builds the fuzz target of the database and SSH sensors' readers (the
# PostgreSQL client's message framing and payloads, the first number of a
# command's output) with clang in a build folder of its own and runs it for
# a bounded time, from an authentication request, a data row after a ready
# message, an error answer and a load-average line; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_sql_ssh_replies \
  '\x05R\x00\x00\x00\x0c\x00\x00\x00\x05salt' \
  '\x07Z\x00\x00\x00\x05ID\x00\x00\x00\x0c\x00\x01\x00\x00\x00\x0242C\x00\x00\x00\x0dSELECT 1\x00' \
  '\x10E\x00\x00\x00\x1cSFATAL\x00C28P01\x00Mbad\x00\x00' \
  '\x010.42 0.30 0.25 1/123 4567'
