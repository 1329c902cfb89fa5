#!/usr/bin/env bash
# Builds the report exports' fuzz targets (the PDF writer and the schedule
# form's hand parsing) and runs each for a bounded time.
source "$(dirname "$0")/../lib/fuzz.sh"
nv_fuzz_check --max-len 4096 fuzz_report_pdf fuzz_report_schedule_form
