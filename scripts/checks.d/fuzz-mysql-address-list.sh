#!/usr/bin/env bash
# Builds the fuzz target of the MySQL/MariaDB server address list (dbaddr)
# with clang in a build folder of its own and runs it for a bounded time; a
# crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 512 fuzz_mysql_address_list
