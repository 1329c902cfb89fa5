#!/usr/bin/env bash
# Builds the WinRM backend's NTLM login fuzz target with clang in a build
# folder of its own and runs it for a bounded time from a host challenge
# with target information and two offers; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
C='NTLMSSP\x00\x02\x00\x00\x00\x0c\x00\x0c\x00\x30\x00\x00\x00\x33\x82\x8a\xe2\x01\x23\x45\x67\x89\xab\xcd\xef\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00\x10\x00\x3c\x00\x00\x00D\x00o\x00m\x00a\x00i\x00n\x00\x07\x00\x08\x00\x01\x02\x03\x04\x05\x06\x07\x08\x00\x00\x00\x00'
nv_fuzz_check_seeded fuzz_winrm_ntlm "$C" \
  'Negotiate TlRMTVNTUAACAAAADAAMADAAAAAzgoriASNFZ4mrze8AAAAAAAAAACQAJABEAAAA' 'Negotiate'
