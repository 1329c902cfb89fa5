#!/usr/bin/env bash
# Builds the MIB text fuzz target (parser, resolver, OID keys) with clang in a
# build folder of its own and runs it for a bounded time over a corpus seeded
# with a small module and chains of names past the 128-arc limit, written
# root first and root last; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
(
  cd "$seeds"
  printf 'TEST-MIB DEFINITIONS ::= BEGIN\nIMPORTS known FROM K-MIB;\na OBJECT IDENTIFIER ::= { known 1 }\nEND\n' >small.mib
  {
    printf 'UP-MIB DEFINITIONS ::= BEGIN\nc0 OBJECT IDENTIFIER ::= { iso 1 }\n'
    for i in $(seq 1 200); do printf 'c%d OBJECT IDENTIFIER ::= { c%d 1 }\n' "$i" $((i - 1)); done
    printf 'END\n'
  } >root-first.mib
  {
    printf 'DOWN-MIB DEFINITIONS ::= BEGIN\n'
    for i in $(seq 0 199); do printf 'd%d OBJECT IDENTIFIER ::= { d%d 1 }\n' "$i" $((i + 1)); done
    printf 'd200 OBJECT IDENTIFIER ::= { iso 1 }\nEND\n'
  } >root-last.mib
)
nv_fuzz_check --max-len 16384 --seeds "$seeds" fuzz_mib_text
