#!/bin/sh
# The real window under a virtual X server: it opens, shows the picture,
# takes a space to the credits, holds the last screen until a key, exits 0.
# usage: window_smoke.sh VORLAX_BINARY WORK_DIR
set -eu

VORLAX=$(realpath "$1")
WORK=$2
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
RUN="$WORK/run"
rm -rf "$RUN"
mkdir -p "$RUN"
rm -f "$WORK"/*.png "$WORK"/display "$WORK"/xvfb.log

XVFB_PID=
VORLAX_PID=
cleanup() {
  [ -n "$VORLAX_PID" ] && kill "$VORLAX_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "window_smoke: $*" >&2
  for f in "$RUN/stderr.txt" "$RUN/stdout.txt"; do
    [ -s "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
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

# Xvfb picks a free display itself and names it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
wait_for 100 test -s "$WORK/display" || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
DISPLAY=":$(cat "$WORK/display")"
export DISPLAY

# Running and not merely waiting to be reaped.
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }
gone() { ! alive "$1"; }
mean_of() { convert "$1" -format '%[fx:mean]' info:; }
not_black() { awk -v m="$1" -v floor="$2" 'BEGIN { exit !(m > floor) }'; }

cd "$RUN"
"$VORLAX" --no-sound >stdout.txt 2>stderr.txt </dev/null &
VORLAX_PID=$!

WINDOW=$(timeout 10 xdotool search --sync --name "Vorlax BBS" | head -n 1) || fail "no window appeared"
[ -n "$WINDOW" ] || fail "no window appeared"
sleep 3
import -window root "$WORK/picture.png" || fail "cannot take a screenshot"
MEAN=$(mean_of "$WORK/picture.png")
not_black "$MEAN" 0.002 || fail "the picture is black (mean $MEAN)"

# No window manager: focus the window directly, then type into it.
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
xdotool key space
wait_for 200 grep -q "Music By" stdout.txt || fail "no credits after the space"
sleep 1
import -window root "$WORK/credits.png" || fail "cannot take a screenshot"
MEAN=$(mean_of "$WORK/credits.png")
not_black "$MEAN" 0.001 || fail "the credits screen is black (mean $MEAN)"
alive "$VORLAX_PID" || fail "the window did not stay open after the program ended"

xdotool windowfocus "$WINDOW" 2>/dev/null || true
xdotool key Return
wait_for 100 gone "$VORLAX_PID" || fail "still running after the closing key"
STATUS=0
wait "$VORLAX_PID" || STATUS=$?
VORLAX_PID=
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
echo "window_smoke: ok (picture mean $(mean_of "$WORK/picture.png"), credits mean $MEAN)"
