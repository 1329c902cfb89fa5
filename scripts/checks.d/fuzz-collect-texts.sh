#!/usr/bin/env bash
# Builds the collection-text fuzz target.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_collect_texts
