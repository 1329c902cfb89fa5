#!/usr/bin/env bash
# Builds the fuzz target of the mail checks' reply readers (line framing,
# SMTP replies, IMAP responses with literals, SEARCH numbers, fetched
# subjects) with clang in a build folder of its own and runs it for a
# bounded time; a crash or sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 8192 fuzz_mail_replies
