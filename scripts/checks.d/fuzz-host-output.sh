#!/usr/bin/env bash
# Builds the fuzz target of the readers of what programs on the monitoring
# host print (script sensors' name-value lines, first number and first line
# of a failed run, ipmitool's value lines) with clang in a build folder of
# its own and runs it for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_host_output 'a 1\nb\t2.5\r\n# c\nd 4 5\n' 'took 35 ms' \
  'Temp 1           | 45\n' '    Instantaneous power reading:   180 Watts\n'
