#!/usr/bin/env bash
# Builds the events texts fuzz target (CSV cells with the formula guard, the
# Events page links) with clang in a build folder of its own and runs it for
# a bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_events_texts
