#!/usr/bin/env bash
# Builds the fuzz target of the crash hand-over's readers (the crash
# registration record, the process stat text, systemd-coredump's journal
# fields, the service manager's exit texts) with clang in a build folder of
# its own and runs it for a bounded time, from a whole record, a stat line,
# a core dump entry and a crash's exit texts; a crash or sanitizer report
# fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_crash_hand_over \
  '\x00RWVQ\x01\x00\x00\x00\x7a\x05\x00\x00\x00\x00\x00\x00\x92\x10\x00\x00\x15\xcd\x5b\x07\x00\x00\x00\x00\x0f\x00/opt/nv/norvand\x03\x00/cr\x08\x00/cr/0123' \
  '\x0177 (nor) v) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20\n' \
  '\x02MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1\n_SYSTEMD_UNIT=systemd-coredump@0-4242-0.service\n_UID=0\nCOREDUMP_PID=4242\nCOREDUMP_EXE=/opt/nv/norvand\nCOREDUMP_SIGNAL=11\nCOREDUMP_TIMESTAMP=1700000000000000\nMESSAGE=Process 4242 dumped core.' \
  '\x03core-dump\ndumped\nSEGV'
