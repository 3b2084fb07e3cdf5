# Shared by the window's smoke test and the whole-process figure scripts
# (sourced, POSIX sh): a virtual X server for the window, and the CPU a
# running window takes. The sourcing script sets WORK (a scratch directory)
# and removes it; it stops the server on its way out (stop_xvfb, with
# VORLAX_PID and XVFB_PID as they are, or its own).
XVFB_PID=
VORLAX_PID=

stop_xvfb() {
  [ -n "$VORLAX_PID" ] && kill "$VORLAX_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  tries=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Starts Xvfb at 1024x768 and names it in DISPLAY. Xvfb picks a free display
# itself and names it once it accepts clients. It never resets, as a
# desktop's server with its other clients never does: otherwise each
# program's exit would have the next one wait for the server's reset
# (about 15 ms here), which no timing of the next one should count.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  XVFB_PID=$!
  wait_for 100 test -s "$WORK/display" || { echo "$0: Xvfb did not start: $(cat "$WORK/xvfb.log")" >&2; exit 1; }
  DISPLAY=":$(cat "$WORK/display")"
  export DISPLAY
}

TICKS=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (fields 14 and 15 after the name).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

# Two seconds to settle, then ten seconds of the picture and its scroller,
# with the given command; prints the CPU share under the given label.
window_cpu() {
  label=$1
  target=$2
  shift 2
  "$@" >/dev/null 2>"$WORK/cpu.err" </dev/null &
  VORLAX_PID=$!
  sleep 2
  T0=$(cpu_ticks "$VORLAX_PID")
  sleep 10
  T1=$(cpu_ticks "$VORLAX_PID")
  kill "$VORLAX_PID" 2>/dev/null || true
  wait "$VORLAX_PID" 2>/dev/null || true
  VORLAX_PID=
  awk -v t="$((T1 - T0))" -v hz="$TICKS" -v label="$label" -v target="$target" \
    'BEGIN { printf "%s: %.2f%% of one core (%.3f s CPU in 10 s of show; target < %s%%)\n", label, 100 * t / hz / 10, t / hz, target }'
}
