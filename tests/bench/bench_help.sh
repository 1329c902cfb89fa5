#!/bin/sh
# bench_help.sh PROGRAM...: every benchmark program answers --help with its
# usage ("usage: <name>" first), exit status 0 and within 30 s, and makes,
# starts and leaves nothing: each runs with a private /tmp (and TMPDIR in
# it) and in a process namespace of its own, both looked at after it ends.
# Skipped (77) where namespaces cannot be made (not root).
if ! unshare -m -p -f --mount-proc true 2>/dev/null; then
  echo "bench_help: no mount and process namespaces here (run as root)"
  exit 77
fi
failed=0
for program in "$@"; do
  name=$(basename "$program")
  verdict=$(unshare -m -p -f --mount-proc sh -c '
    program=$1; name=$2
    mount -t tmpfs -o size=64m nv-bench-help /tmp || { echo "no private /tmp"; exit 0; }
    mkdir /tmp/t /tmp/w
    out=/tmp/answer.txt
    start=$(date +%s)
    (cd /tmp/w && TMPDIR=/tmp/t setsid timeout -k 5 30 "$program" --help >"$out" 2>&1 </dev/null)
    rc=$?
    took=$(( $(date +%s) - start ))
    sleep 0.2
    first=$(head -n 1 "$out")
    left=$(cd /tmp && find . -mindepth 1 ! -path ./answer.txt ! -path ./ps.txt ! -path ./t ! -path ./w | head -5 | tr "\n" " ")
    ps -eo pid=,comm= >/tmp/ps.txt
    procs=$(awk "\$1 != 1 && \$2 != \"ps\" && \$2 != \"sh\"" /tmp/ps.txt | awk "{print \$2}" | tr "\n" " ")
    problems=""
    [ "$rc" -eq 0 ] || problems="$problems exit status $rc;"
    [ "$took" -le 20 ] || problems="$problems took ${took} s;"
    case "$first" in "usage: $name"*) ;; *) problems="$problems first line \"$first\";" ;; esac
    [ -z "$left" ] || problems="$problems left $left;"
    [ -z "$procs" ] || problems="$problems processes left: $procs;"
    echo "$problems"
  ' x "$program" "$name")
  if [ -n "$verdict" ]; then
    echo "FAIL $name:$verdict"
    failed=1
  else
    echo "ok   $name"
  fi
done
exit $failed
