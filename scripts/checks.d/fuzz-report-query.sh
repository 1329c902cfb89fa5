#!/usr/bin/env bash
# Builds the report request's fuzz target (query integers, the window rule,
# the type and the row limit) and runs it for a bounded time.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 256 fuzz_report_query
