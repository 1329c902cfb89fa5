#!/usr/bin/env bash
# Builds the fuzz target of the MongoDB check's readers (reply framing, BSON
# lookups along any path, the SCRAM server-first message) with clang in a
# build folder of its own and runs it for a bounded time, from an OP_MSG
# reply, an OP_REPLY and a server-first message; a crash or sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_mongo_reply \
  '\x02ok\x26\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\xdd\x07\x00\x00\x00\x00\x00\x00\x00\x11\x00\x00\x00\x01ok\x00\x00\x00\x00\x00\x00\x00\xf0\x3f\x00' \
  '\x02ok\x31\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x0d\x00\x00\x00\x10ok\x00\x01\x00\x00\x00\x00' \
  '\x00r=rOprNGfwEbeRWgbNEkqO%%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096'
