#!/usr/bin/env bash
# The control panel's start, memory and idle cost beside Debian's own Dear
# ImGui GLFW + OpenGL 3 example (built here from libimgui-dev's examples),
# both under ONE Xvfb (a display number of its own, Mesa's software
# renderer), five starts each, alternating: the time from exec to the mapped
# window (xdotool search --sync), resident memory 2 s after the window
# mapped, and CPU over 10 s of idling. Prints the medians and the ratios
# norvangui/example. Goals: start <= 1.1 x the example, memory <= the
# example + 20 MB, idle CPU below 5 % of one core.
#
# Not run by CI. Run as root (the panel needs it) after building norvangui:
#   bench/controlpanel/compare_example.sh [build-dir]
# Settings: NV_BENCH_STARTS (default 5), NV_BENCH_IDLE_SECONDS (default 10).
set -euo pipefail

# --help: the usage, then the comment above.
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: compare_example.sh [build-dir]"
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"
  exit 0
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
starts=${NV_BENCH_STARTS:-5}
idle=${NV_BENCH_IDLE_SECONDS:-10}
for tool in Xvfb xdotool g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "compare_example: $tool is missing (scripts/packages/test/controlpanel.txt)" >&2; exit 2; }
done
panel=$build/controlpanel/norvangui
[ -x "$panel" ] || { echo "compare_example: $panel is not built" >&2; exit 2; }

work=$(mktemp -d /tmp/nv-bench-panel.XXXXXX)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Debian's example, as its Makefile builds it, against the packaged library.
example=$work/example_glfw_opengl3
src=/usr/share/doc/libimgui-dev/examples/example_glfw_opengl3/main.cpp
# shellcheck disable=SC2046
g++ -O2 -o "$example" "$src" -I/usr/include/imgui/backends $(pkg-config --cflags --libs imgui glfw3 gl) -ldl

display=
for n in $(seq 300 399); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "compare_example: no free display number" >&2; exit 2; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1
# The example writes its imgui.ini into the current folder.
cd "$work"
export NORVANE_VARLIB=$work/varlib NORVANE_ETC=$work/etc NORVANE_RUN=$work/run
mkdir -p "$NORVANE_VARLIB" "$NORVANE_ETC"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One start: "<seconds to map> <resident kB> <idle % of a core>".
measure() {
  local name=$1 title=$2
  local t0 t1 pid rss c0 c1
  t0=$(date +%s.%N)
  "$name" >/dev/null 2>&1 &
  pid=$!
  timeout 20 xdotool search --sync --onlyvisible --name "$title" >/dev/null
  t1=$(date +%s.%N)
  sleep 2
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  c0=$(cpu_ticks "$pid")
  sleep "$idle"
  c1=$(cpu_ticks "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v a="$t0" -v b="$t1" -v r="$rss" -v c="$((c1 - c0))" -v t="$ticks" -v s="$idle" \
    'BEGIN { printf "%.3f %d %.1f\n", b - a, r, 100 * c / t / s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/panel.txt"
: >"$work/example.txt"
for i in $(seq 1 "$starts"); do
  measure "$panel" '^Norvane Monitor Server Control Panel$' >>"$work/panel.txt"
  measure "$example" '^Dear ImGui GLFW\+OpenGL3 example$' >>"$work/example.txt"
  echo "start $i of $starts done" >&2
done

report() {
  local file=$1 col=$2
  awk -v c="$col" '{ print $c }' "$file" | median
}
ps=$(report "$work/panel.txt" 1); pm=$(report "$work/panel.txt" 2); pc=$(report "$work/panel.txt" 3)
es=$(report "$work/example.txt" 1); em=$(report "$work/example.txt" 2); ec=$(report "$work/example.txt" 3)
printf '%-22s %10s %12s %14s\n' "" "map (s)" "RSS (MB)" "idle CPU (%)"
awk -v s="$ps" -v m="$pm" -v c="$pc" 'BEGIN { printf "%-22s %10.3f %12.1f %14.1f\n", "norvangui", s, m / 1024, c }'
awk -v s="$es" -v m="$em" -v c="$ec" 'BEGIN { printf "%-22s %10.3f %12.1f %14.1f\n", "example_glfw_opengl3", s, m / 1024, c }'
awk -v ps="$ps" -v es="$es" -v pm="$pm" -v em="$em" -v pc="$pc" 'BEGIN {
  printf "start ratio %.2f (goal <= 1.10), memory %+.1f MB over the example (goal <= +20), idle CPU %.1f %% (goal < 5)\n",
         ps / es, (pm - em) / 1024, pc }'
