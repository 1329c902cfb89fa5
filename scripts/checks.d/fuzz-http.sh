#!/usr/bin/env bash
# Builds the HTTP answer fuzz target (JSON reader, response parser, whether
# an answer came whole, text scanner, journey steps and cookies, Prometheus
# exposition, language-model answers, certificate-transparency count) with
# clang in a build folder of its own and runs it for a bounded time; a crash
# or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_http_texts
