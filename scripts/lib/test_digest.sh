# The failing tests of the last ctest run in the build folder given, each
# with the lines of its output that say why (assertion texts, errors, time
# limits), a few a test, after the run's summary: a CI log cut to its end
# then still tells what failed and how.
nv_failed_test_digest() {
  local tmp="$1/Testing/Temporary"
  [ -f "$tmp/LastTestsFailed.log" ] && [ -f "$tmp/LastTest.log" ] || return 0
  local line name count=0 total
  total=$(wc -l <"$tmp/LastTestsFailed.log")
  printf '\nWhy they failed (lines of their output):\n'
  while IFS= read -r line; do
    count=$((count + 1))
    if [ "$count" -gt 12 ]; then
      printf '* and %d more (see the output above)\n' $((total - 12))
      break
    fi
    name=${line#*:}
    printf '* %s\n' "$name"
    awk -v name="$name" '
      $0 ~ "^[0-9]+/[0-9]+ Test: " && substr($0, index($0, "Test: ") + 6) == name { inside = 1; next }
      inside && /^<end of output>/ { exit }
      inside && /^Output:/ { output = 1; next }
      !output || /FAILED|FAILED TEST|ℹ |failing tests:|^ *name: / { next }
      /Failure|Expected|Which is|Value of|actual|Error|error|not ok|✖|Timeout|exceeded|skip/ {
        line = $0
        sub(/^[ \t]+/, "", line)
        if (!(line in seen) && shown++ < 8) print "    " substr(line, 1, 240)
        seen[line] = 1
      }' "$tmp/LastTest.log"
  done <"$tmp/LastTestsFailed.log"
}
