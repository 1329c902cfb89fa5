#!/usr/bin/env bash
# Builds the probe enrolment fuzz target (an enrolment request judged
# against a token list in memory, and the audit details of minted secrets)
# with clang in a build folder of its own and runs it for a bounded time; a
# crash, a broken promise or a sanitizer report fails. The seeds are a
# request with the live secret "s" and a real signing request, a few broken
# requests and the two audit details.
source "$(dirname "$0")/../lib/fuzz.sh"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -subj /CN=probe \
  -outform DER -out "$seeds/csr.der" 2>/dev/null
csr_len=$(stat -c %s "$seeds/csr.der")
# secret "s", then the CSR as field 2 (a two-byte length), then a name.
{
  printf '\x0a\x01s\x12'
  printf "\\x$(printf %02x $(((csr_len & 127) | 128)))\\x$(printf %02x $((csr_len >> 7)))"
  cat "$seeds/csr.der"
  printf '\x1a\x06edge-1'
} >"$seeds/request"
rm -f "$seeds/csr.der"
printf '\x0a\x01s\x12\x03\x30\x01\x00\x1a\x04edge' >"$seeds/bad-csr"
printf '\x0a\x01s\x1a\x0aprobe\x01\x0a\x1b[x' >"$seeds/name"
printf 'minted a probe enrollment token (24h) (from 10.0.0.5)' >"$seeds/token"
printf 'downloaded a probe installer, minting an enrollment secret (from )' >"$seeds/download"
nv_fuzz_check --max-len 4096 --seeds "$seeds" fuzz_probe_enrolment
