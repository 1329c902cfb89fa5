#!/usr/bin/env bash
# Builds the cloud answer fuzz target (OAuth token answers, CloudWatch XML,
# Azure Monitor data points, Cloud Monitoring series, the one-pass array
# reader) with clang in a build folder of its own and runs it for a bounded
# time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_cloud_answers
