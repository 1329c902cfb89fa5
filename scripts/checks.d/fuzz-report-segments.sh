#!/usr/bin/env bash
# Builds the report helpers' fuzz target (interval lists, chart gap segments
# and their split at marker clusters) and runs it for a bounded time.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 1024 fuzz_report_segments
