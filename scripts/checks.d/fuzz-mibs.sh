#!/usr/bin/env bash
# Builds the fuzz targets of the MIB uploads (the ZIP reader, and the upload
# checks into a scratch folder) with clang and runs each
# for a bounded time over a corpus seeded with archives made by zip(1), stored
# and deflated; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
(
  cd "$seeds"
  printf 'TEST-MIB DEFINITIONS ::= BEGIN\nEND\n' >A.mib
  printf 'x' >B.mib
  mkdir d && printf 'nested\n' >d/C.mib
  zip -q -r deflated.zip A.mib B.mib d
  zip -q -r -0 stored.zip A.mib B.mib d
  rm -rf A.mib B.mib d
)
nv_fuzz_check --max-len 65536 --seeds "$seeds" fuzz_zip_archive fuzz_mib_upload
