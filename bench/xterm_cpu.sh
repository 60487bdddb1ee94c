#!/usr/bin/env bash
# The CPU a real terminal spends drawing what naviko sends: xterm under Xvfb
# (a virtual X display of its own), naviko replaying a record file in map
# display (braille) inside it. Reported: xterm's CPU time (the scheduler's
# figure, /proc/PID/task/*/schedstat) while the replay runs, per 1000
# records, and its share of one core over 10 s once the replay has reached
# the end of the file and
# waits (naviko's own share beside it). The replay's end is where naviko's
# own CPU almost stops growing (it waits at [EOF]).
#
#   bench/xterm_cpu.sh NAVIKO RECORD_FILE RECORDS
# prints one line: "xterm: ... s CPU over the replay (... ms per 1000 records), ...% of one core at [EOF]"
set -euo pipefail
naviko=$(realpath "$1")
records_file=$(realpath "$2")
records=$3
cd "$(dirname "$0")/.."
command -v Xvfb >/dev/null && command -v xterm >/dev/null || { echo "xterm: Xvfb or xterm missing"; exit 0; }

work=$(mktemp -d)
xvfb_pid= xterm_pid=
cleanup() {
  [ -n "$xterm_pid" ] && kill "$xterm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "xterm: no free display"; exit 0; }
Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done

# CPU seconds of a process so far, every thread: the scheduler's figure in nanoseconds.
cpu() { { cat /proc/"$1"/task/*/schedstat 2>/dev/null || true; } | awk '{s += $1} END {printf "%.6f\n", s / 1e9}'; }

# naviko writes its pid first, so that its CPU can be watched.
cat >"$work/run" <<EOF
#!/bin/sh
echo \$\$ > "$work/pid"
exec env NAVIKO_COM1= NAVIKO_GRAPHICS=braille "$naviko" /m samples/tokyo.ini /p "$records_file"
EOF
chmod +x "$work/run"
DISPLAY=":$display" xterm -geometry 80x25 -fa Monospace -fs 10 -e "$work/run" &
xterm_pid=$!
for _ in $(seq 200); do [ -s "$work/pid" ] && break; sleep 0.05; done
[ -s "$work/pid" ] || { echo "xterm: naviko did not start"; exit 0; }
naviko_pid=$(cat "$work/pid")

start=$(date +%s.%N)
x0=$(cpu "$xterm_pid")
# The replay has ended when naviko's CPU grows by less than 20 ms in 0.5 s
# (it runs flat out until then; bounded: at most 300 s).
last=$(cpu "$naviko_pid")
for _ in $(seq 600); do
  sleep 0.5
  now=$(cpu "$naviko_pid")
  if awk -v a="$last" -v b="$now" 'BEGIN {exit !(b - a < 0.020)}'; then break; fi
  [ -n "${XTERM_CPU_DEBUG:-}" ] && echo "naviko cpu $now" >&2
  last=$now
done
x1=$(cpu "$xterm_pid")
[ -n "${XTERM_CPU_DEBUG:-}" ] && echo "x0=$x0 x1=$x1 naviko=$last" >&2
replay_s=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {print e - s}')
n1=$(cpu "$naviko_pid")
sleep 10
x2=$(cpu "$xterm_pid")
n2=$(cpu "$naviko_pid")
kill "$naviko_pid" 2>/dev/null || true
awk -v a="$x0" -v b="$x1" -v c="$x2" -v r="$records" -v w="$replay_s" -v n1="$n1" -v n2="$n2" 'BEGIN {
  printf "xterm: %.3f s CPU over the replay of %d records (%.1f s; %.2f ms per 1000 records), %.3f%% of one core over 10 s at [EOF] (naviko itself: %.3f%%)\n",
         b - a, r, w, (b - a) * 1e6 / r, (c - b) * 10, (n2 - n1) * 10
}'
