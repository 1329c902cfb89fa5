#!/usr/bin/env bash
# Builds the time-series fuzz targets with clang in a build folder of their
# own and runs each for a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_tsdb_block fuzz_tsdb_columns fuzz_tsdb_segment
