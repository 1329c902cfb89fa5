#!/usr/bin/env bash
# Builds the fuzz target over the group and device editors' form fields
# (subnet split, CIDR check, id lists, numbers, lengths) with clang in a
# build folder of its own and runs it for a bounded time; a crash or
# sanitizer report fails.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check fuzz_inventory_edit_form
