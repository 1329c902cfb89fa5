#!/usr/bin/env bash
# Builds the plan spec text fuzz target (the reader a probe runs over the
# sensor texts of its plan, and the writer over what it read) with clang in
# a build folder of its own and runs it for a bounded time from a few seed
# texts; a crash, a job that does not read back the same or a sanitizer
# report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check_seeded fuzz_plan_spec \
  'address=10.0.0.5\ncode=snmp_cpu\nmethod=snmp\nkind=snmp\noid=1.3.6.1.2.1.25.3.3.1.2\nwalk=1\nmaxrep=10\ncommunity=public\n' \
  'code=http\nmethod=http\ncfg=port=8080;path=/a=b\n' \
  'code=x\\\\n\\nmethod=ssh\nssh_pass=a\\\\b\nv3_auth=-1\nmaxrep=12abc\nAddress=no\n=skip\nnoeq' \
  'wmi_ns=root\\\\cimv2\nwql=SELECT * FROM Win32_OperatingSystem\r\ncode=wmi_os\nmethod=wmi'
