#!/usr/bin/env bash
# Builds the dashboard layout fuzz target (any stored layout text through the
# reader, and the write -> read -> write round trip) with clang in a build
# folder of its own and runs it for a bounded time; a crash, a sanitizer
# report or an unstable round trip fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_dashboard_layout
