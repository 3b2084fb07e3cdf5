#!/bin/sh
# Whole-process figures of the vorlax binary, and of an earlier one beside it
# in the same run where one is given (each figure taken from both in turn):
#  (v) start-up: `vorlax --version` beside `vorlax-cmf --version` of the same
#      build, wall time a run (target: vorlax at most 1.5x vorlax-cmf)
#  (r) the largest resident set of a headless run without --video, without
#      and with sound (target < 15 MiB)
#  (b) process start to the first frame presented in the window, the median
#      of nine runs (target < 30 ms), and where its time goes
#  (a) CPU time per second of windowed show under Xvfb, no sound (target < 2% of a core)
#  (a') the same at full screen (F11), the picture at 1024x768 with its lights strip
#  (d) the same with sound, SDL's dummy audio device (target < 2.5%)
#  (d') the same through a sound server, as on a desktop, where pulseaudio is
#      installed: a server of its own with a null sink; the window's CPU
#      (target < 1% of a core), the server's for it, and the sound's latency
#      in the server (the stream's buffer and the sink's; the window's own
#      queue comes before them)
#  (c) headless speed: seconds of show per second of wall time, no sound (target > 500x)
#  (c') the same with sound, the FM chip rendering into a WAV file (target > 220x)
# The song player's chip beside Debian's CMF player is bench/chip.sh's.
# usage: bench/whole_process.sh [VORLAX_BINARY [EARLIER_VORLAX_BINARY]]   (default build/vorlax)
set -eu

BINARIES=
for binary in "${1:-build/vorlax}" ${2:+"$2"}; do
  binary=$(realpath "$binary")
  for program in "$binary" "$(dirname "$binary")/vorlax-cmf"; do
    [ -x "$program" ] || { echo "whole_process: no binary at $program" >&2; exit 1; }
  done
  BINARIES="$BINARIES $binary"
done
WORK=$(mktemp -d)
. "$(dirname "$0")/../tests/tools/xvfb.sh"
PULSE_PID=
cleanup() {
  # The sound server first: stop_xvfb waits for every child.
  [ -n "$PULSE_PID" ] && kill "$PULSE_PID" 2>/dev/null || true
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A build's name: its directory's.
label() { basename "$(dirname "$1")"; }
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
# Milliseconds a run of the command, over twenty runs in a row.
ms_a_run() {
  t0=$(date +%s%N)
  for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do "$@" >/dev/null 2>&1; done
  t1=$(date +%s%N)
  awk -v d="$((t1 - t0))" 'BEGIN { printf "%.2f", d / 20 / 1e6 }'
}

start_xvfb
cd "$WORK"

echo "(v) --version, ms a run (median of five rounds of twenty, in turn; target: vorlax at most 1.5x vorlax-cmf)"
for binary in $BINARIES; do
  cmf="$(dirname "$binary")/vorlax-cmf"
  ours= theirs=
  for round in 1 2 3 4 5; do
    ours="$ours $(ms_a_run "$binary" --version)"
    theirs="$theirs $(ms_a_run "$cmf" --version)"
  done
  awk -v l="$(label "$binary")" -v a="$(echo "$ours" | median)" -v b="$(echo "$theirs" | median)" \
    'BEGIN { printf "  %s: vorlax %.2f  vorlax-cmf %.2f  (%.2fx)\n", l, a, b, a / b }'
done

echo "(r) largest resident set, headless without --video, 700 frames (target < 15 MiB)"
for binary in $BINARIES; do
  line="  $(label "$binary"):"
  for sound in --no-sound ""; do
    /usr/bin/time -f %M -o "$WORK/r.kib" "$binary" --headless $sound --press 700 >/dev/null 2>&1 </dev/null
    line="$line  $(awk -v k="$(tail -n 1 "$WORK/r.kib")" -v s="${sound:-with sound}" 'BEGIN { printf "%s %.1f MiB", s, k / 1024 }')"
  done
  echo "$line"
done

echo "(b) process start to the first frame in the window, ms (median of nine runs, in turn; target < 30 ms)"
# The start is the kernel's, which it gives in hundredths of a second: each
# figure may be up to 10 ms over. Its parts: the process's age as the window
# host starts (loading), SDL's video and the window, the machine's set-up,
# and retrace 1 drawn and presented.
for run in 1 2 3 4 5 6 7 8 9; do
  n=0
  for binary in $BINARIES; do
    n=$((n + 1))
    VORLAX_TIMING=1 "$binary" --no-sound >/dev/null 2>"$WORK/b.err" </dev/null &
    VORLAX_PID=$!
    wait_for 50 grep -q '^first-frame-ms ' "$WORK/b.err" || true
    kill "$VORLAX_PID" 2>/dev/null || true
    wait "$VORLAX_PID" 2>/dev/null || true
    VORLAX_PID=
    sed -n 's/^first-frame-ms //p' "$WORK/b.err" | head -n 1 >>"$WORK/first.$n"
    sed -n 's/^first-frame-parts-ms //p' "$WORK/b.err" | head -n 1 >>"$WORK/parts.$n"
  done
done
n=0
for binary in $BINARIES; do
  n=$((n + 1))
  runs=$(tr '\n' ' ' <"$WORK/first.$n")
  line="  $(label "$binary"): median $(echo "$runs" | median) ms (runs: $runs)"
  if [ -s "$WORK/parts.$n" ]; then
    line="$line; parts (medians): $(awk '{ for (i = 1; i < NF; i += 2) { name[i] = $i; v[i, NR] = $(i + 1) } n = NF }
      END { for (i = 1; i < n; i += 2) { k = 0; for (r = 1; r <= NR; ++r) a[++k] = v[i, r]
              for (x = 1; x <= k; ++x) for (y = x + 1; y <= k; ++y) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
              printf "%s%s %s", (i > 1 ? ", " : ""), name[i], a[int((k + 1) / 2)] } }' "$WORK/parts.$n")"
  fi
  echo "$line"
done

echo "(a) window CPU under Xvfb, no sound (target < 2% of a core)"
for binary in $BINARIES; do
  window_cpu "  $(label "$binary")" 2 "$binary" --no-sound
done

# (a') The same at full screen, after F11 (the window host covers the screen itself
# when, as here, there is no window manager).
echo "(a') window CPU at full screen, no sound"
for binary in $BINARIES; do
  "$binary" --no-sound >/dev/null 2>"$WORK/a2.err" </dev/null &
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
    awk -v t="$((T1 - T0))" -v hz="$TICKS" -v size="$SIZE" -v l="$(label "$binary")" \
      'BEGIN { printf "  %s (%s): %.2f%% of one core (%.3f s CPU in 10 s of show)\n", l, size, 100 * t / hz / 10, t / hz }'
  else
    echo "  $(label "$binary"): no window found"
  fi
  kill "$VORLAX_PID" 2>/dev/null || true
  wait "$VORLAX_PID" 2>/dev/null || true
  VORLAX_PID=
done

echo "(d) window CPU with sound, SDL's dummy audio device (target < 2.5%)"
for binary in $BINARIES; do
  window_cpu "  $(label "$binary")" 2.5 env SDL_AUDIODRIVER=dummy "$binary"
done

# CPU nanoseconds of a process so far, all its threads.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f\n", s }'; }
# The stream's buffer and the sink's latency as the server has them now, in
# microseconds; read after the timed ten seconds (it asks the server), the
# middle of three readings (the first seconds of a stream can read far off).
stream_latency() {
  pactl list sink-inputs | sed -n 's/^[[:space:]]*\(Buffer\|Sink\) Latency: \([0-9]*\) usec$/\2/p' | tr '\n' ' '
}
echo "(d') window CPU with sound through a sound server (PulseAudio, a null sink; target < 1% of a core)"
if command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  mkdir -m 700 "$WORK/pulse"
  HOME="$WORK/pulse" XDG_RUNTIME_DIR="$WORK/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no -L module-null-sink -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/native" \
    >"$WORK/pulse.log" 2>&1 &
  PULSE_PID=$!
  export PULSE_SERVER="unix:$WORK/pulse/native"
  wait_for 50 pactl info || echo "  the sound server did not start: $(tail -n 1 "$WORK/pulse.log")"
  # Runs in turn, three of each: the medians, and each run's.
  for run in 1 2 3; do
    n=0
    for binary in $BINARIES; do
      n=$((n + 1))
      SDL_AUDIODRIVER=pulseaudio "$binary" >/dev/null 2>"$WORK/d2.err" </dev/null &
      VORLAX_PID=$!
      sleep 2
      T0=$(cpu_ns "$VORLAX_PID")
      S0=$(cpu_ns "$PULSE_PID")
      sleep 10
      T1=$(cpu_ns "$VORLAX_PID")
      S1=$(cpu_ns "$PULSE_PID")
      latency=$(for reading in 1 2 3; do stream_latency; echo; sleep 0.3; done |
        awk 'function mid(x, y, z) { return x + y + z - (x > y ? (x > z ? x : z) : (y > z ? y : z)) - (x < y ? (x < z ? x : z) : (y < z ? y : z)) }
          NF == 2 { b[++n] = $1; k[n] = $2 } END { print mid(b[1], b[2], b[3]), mid(k[1], k[2], k[3]) }')
      kill "$VORLAX_PID" 2>/dev/null || true
      wait "$VORLAX_PID" 2>/dev/null || true
      VORLAX_PID=
      echo "$((T1 - T0)) $((S1 - S0)) $latency" >>"$WORK/d2.$n"
    done
  done
  n=0
  for binary in $BINARIES; do
    n=$((n + 1))
    awk -v l="$(label "$binary")" '{ w[NR] = $1 / 1e8; s[NR] = $2 / 1e8; b[NR] = $3 / 1000; k[NR] = $4 / 1000
        runs = runs sprintf(" %.2f", w[NR]) }
      function med(a, i, j, t) { for (i = 1; i <= NR; ++i) for (j = i + 1; j <= NR; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return a[int((NR + 1) / 2)] }
      END { printf "  %s: %.2f%% of one core (runs:%s; target < 1%%); the server %.2f%%; latency in the server: buffer %.1f ms + sink %.1f ms\n",
              l, med(w), runs, med(s), med(b), med(k) }' "$WORK/d2.$n"
  done
  unset PULSE_SERVER
else
  echo "  (pulseaudio and pactl not installed)"
fi

# (c) A hundred seconds of picture (a space at frame 7000), then the credits; (c') with sound.
headless_speed() {
  echo "$1"
  shift
  for binary in $BINARIES; do
    VORLAX_TIMING=1 "$binary" --headless --press 7000 "$@" >/dev/null 2>"$WORK/c.err" </dev/null
    sed -n 's/^show-seconds \([0-9.]*\) wall-seconds \([0-9.]*\)$/\1 \2/p' "$WORK/c.err" |
      awk -v l="$(label "$binary")" '{ printf "  %s: %.0fx (%.1f s of show in %.3f s of wall time)\n", l, $1 / $2, $1, $2 }'
  done
}
headless_speed "(c) headless, no sound, times real time (target > 500x)" --no-sound
headless_speed "(c') headless with sound into a WAV file, times real time (target > 220x)" --wav "$WORK/show.wav"
