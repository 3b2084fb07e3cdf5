#!/bin/sh
# Whole-process figures of the vorlax binary:
#  (a) CPU time per second of windowed show under Xvfb, no sound (target < 2% of a core)
#  (b) process start to the first frame presented in the window (target < 150 ms)
#  (a') the same at full screen (F11), the picture at 1024x768 with its lights strip
#  (c) headless speed: seconds of show per second of wall time, no sound (target > 500x)
#  (c') the same with sound, the FM chip rendering into a WAV file (target > 130x)
#  (d) CPU time per second of windowed show with sound, SDL's dummy audio device (target < 2.5%)
# usage: bench/whole_process.sh [VORLAX_BINARY]   (default build/vorlax)
set -eu

VORLAX=$(realpath "${1:-build/vorlax}")
[ -x "$VORLAX" ] || { echo "whole_process: no binary at $VORLAX" >&2; exit 1; }
WORK=$(mktemp -d)
. "$(dirname "$0")/../tests/tools/xvfb.sh"
cleanup() {
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

start_xvfb
cd "$WORK"

# (a)
window_cpu "window cpu" 2 "$VORLAX" --no-sound

# (a') The same at full screen, after F11 (the window host covers the screen itself
# when, as here, there is no window manager).
"$VORLAX" --no-sound >/dev/null 2>"$WORK/a2.err" </dev/null &
VORLAX_PID=$!
WINDOW=$(timeout 10 xdotool search --sync --name "Vorlax BBS" | head -n 1) || true
if [ -n "$WINDOW" ]; then
  xdotool windowfocus "$WINDOW" 2>/dev/null || true
  xdotool key F11
  sleep 2
  T0=$(cpu_ticks "$VORLAX_PID")
  sleep 10
  T1=$(cpu_ticks "$VORLAX_PID")
  SIZE=$(xdotool getwindowgeometry "$WINDOW" | sed -n 's/^ *Geometry: //p')
  awk -v t="$((T1 - T0))" -v hz="$TICKS" -v size="$SIZE" \
    'BEGIN { printf "window cpu at full screen (%s): %.2f%% of one core (%.3f s CPU in 10 s of show)\n", size, 100 * t / hz / 10, t / hz }'
else
  echo "window cpu at full screen: no window found"
fi
kill "$VORLAX_PID" 2>/dev/null || true
wait "$VORLAX_PID" 2>/dev/null || true
VORLAX_PID=

# (b) Start-up to the first presented frame, five times.
FIRST=
for i in 1 2 3 4 5; do
  VORLAX_TIMING=1 "$VORLAX" --no-sound >/dev/null 2>"$WORK/b.err" </dev/null &
  VORLAX_PID=$!
  wait_for 50 grep -q '^first-frame-ms ' "$WORK/b.err" || true
  kill "$VORLAX_PID" 2>/dev/null || true
  wait "$VORLAX_PID" 2>/dev/null || true
  VORLAX_PID=
  FIRST="$FIRST $(sed -n 's/^first-frame-ms //p' "$WORK/b.err" | head -n 1)"
done
echo "$FIRST" | awk '{ n = split($0, v, " "); for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
  printf "first frame: median %d ms (runs:%s ms; target < 150 ms)\n", v[int((n + 1) / 2)], " " $0 }'

# (c) A hundred seconds of picture (a space at frame 7000), then the credits.
VORLAX_TIMING=1 "$VORLAX" --headless --no-sound --press 7000 >/dev/null 2>"$WORK/c.err" </dev/null
sed -n 's/^show-seconds \([0-9.]*\) wall-seconds \([0-9.]*\)$/\1 \2/p' "$WORK/c.err" |
  awk '{ printf "headless: %.0fx (%.1f s of show in %.3f s of wall time; target > 500x)\n", $1 / $2, $1, $2 }'

# (c') As (c), with sound.
VORLAX_TIMING=1 "$VORLAX" --headless --press 7000 --wav "$WORK/show.wav" >/dev/null 2>"$WORK/c2.err" </dev/null
sed -n 's/^show-seconds \([0-9.]*\) wall-seconds \([0-9.]*\)$/\1 \2/p' "$WORK/c2.err" |
  awk '{ printf "headless with sound: %.0fx (%.1f s of show in %.3f s of wall time; target > 130x)\n", $1 / $2, $1, $2 }'

# (d) As (a), with the FM driver and chip playing into SDL's dummy audio device.
window_cpu "window cpu with sound" 2.5 env SDL_AUDIODRIVER=dummy "$VORLAX"
