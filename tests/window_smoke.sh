#!/bin/sh
# The whole show in the real window under a virtual X server: the picture
# with its scroller and the lights strip, full screen and back by F11 and
# Alt+Enter (neither reaching the show), a resize kept at 4:3, a key to the
# switch-off line, the credits, and a key that closes the last screen: exit 0.
# Screenshots (PNG) are left in WORK_DIR.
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
BURST_PID=
cleanup() {
  [ -n "$BURST_PID" ] && kill "$BURST_PID" 2>/dev/null || true
  [ -n "$VORLAX_PID" ] && kill "$VORLAX_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$RUN"/*.miff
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
holds() { awk "BEGIN { exit !($1) }"; }

# The window's layout, as the host makes it: the largest 4:3 picture whose
# strip (a twentieth of its height) fits beneath it, both centred. Sets
# W H PX PY PW PH (picture) and SY SH (strip), in window pixels.
layout() {
  geometry=$(xdotool getwindowgeometry "$WINDOW" | sed -n 's/^ *Geometry: //p')
  W=${geometry%x*}
  H=${geometry#*x}
  eval "$(awk -v w="$W" -v h="$H" 'BEGIN {
    p = int(h * 20 / 21); if (int(w * 3 / 4) < p) p = int(w * 3 / 4)
    while (p > 0 && p + int(p / 20) > h) --p
    pw = int(p * 4 / 3); if (pw > w) pw = w
    s = int(p / 20); x = int((w - pw) / 2); y = int((h - p - s) / 2)
    printf "PX=%d PY=%d PW=%d PH=%d SY=%d SH=%d\n", x, y, pw, p, y + p, s }')"
}
# A region of the picture in fractions of it: region X0 Y0 X1 Y1 -> geometry.
region() {
  awk -v x0="$1" -v y0="$2" -v x1="$3" -v y1="$4" -v px="$PX" -v py="$PY" -v pw="$PW" -v ph="$PH" \
    'BEGIN { printf "%dx%d+%d+%d", (x1 - x0) * pw, (y1 - y0) * ph, px + x0 * pw, py + y0 * ph }'
}
shot() { import -window "$WINDOW" "$1"; }
means() { convert "$1" -crop "$2" +repage -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]' info:; }

# The mode-13h picture is up: the violet title letters over the magenta bar
# (from the picture's own palette; black and grey text fail both).
picture_up() {
  shot "$1" || return 1
  layout
  set -- "$1" $(means "$1" "$(region 0.25 0.0 0.75 0.10)") $(means "$1" "$(region 0.25 0.10 0.75 0.20)")
  LAST_TITLE="letters $2 $3 $4, bar $5 $6 $7"
  holds "$4 > 0.12 && $4 > $2 && $3 < 0.05 && $5 > 0.2 && $5 > $7 && $6 < 0.05"
}
# The whole layout at the window's present size: the picture, the strip's
# panel beneath it, and black bars beside them (a shot taken before the host
# has redrawn at a new size shows the old layout and fails).
laid_out() {
  picture_up "$1" || return 1
  set -- "$1" $(means "$1" "$((PW / 5))x$((SH / 2))+$PX+$((SY + SH / 4))")
  LAST_TITLE="$LAST_TITLE, strip $2 $3 $4"
  holds "$3 > 0.05 && $3 < 0.12" || return 1
  bars=0
  [ "$PX" -gt 1 ] && bars=$(convert "$1" -crop "$((PX - 1))x$H+0+0" +repage -format '%[fx:maxima]' info:)
  right=$((W - PX - PW - 1))
  [ "$right" -gt 0 ] && bars="$bars $(convert "$1" -crop "${right}x$H+$((PX + PW + 1))+0" +repage \
    -format '%[fx:maxima]' info:)"
  LAST_TITLE="$LAST_TITLE, bars $bars"
  for b in $bars; do holds "$b < 0.02" || return 1; done
}
# White dots of the scroller in its band, the lower part of the picture.
scroller_dots() {
  convert "$1" -crop "$(region 0 0.6 1 0.88)" +repage -fx '(r > 0.8 && g > 0.8 && b > 0.8) ? 1 : 0' \
    -format '%[fx:mean]' info:
}
still_showing() { alive "$VORLAX_PID" && ! grep -q "Music By" "$RUN/stdout.txt"; }

cd "$RUN"
"$VORLAX" --no-sound >stdout.txt 2>stderr.txt </dev/null &
VORLAX_PID=$!

WINDOW=$(timeout 20 xdotool search --sync --name "Vorlax BBS" | head -n 1) || fail "no window appeared"
[ -n "$WINDOW" ] || fail "no window appeared"
LAST_TITLE=
wait_for 300 laid_out "$RUN/up.png" || fail "the picture's title never came up ($LAST_TITLE)"
[ "$W" -eq 640 ] && [ "$H" -eq 504 ] || fail "window is ${W}x$H, not 640x504"
# The scroller's message has gaps between its words: a few tries.
tries=20
while :; do
  sleep 0.2
  shot "$WORK/picture.png"
  DOTS=$(scroller_dots "$WORK/picture.png")
  holds "$DOTS > 0.0005" && break
  tries=$((tries - 1))
  [ "$tries" -gt 0 ] || fail "no white scroller dots in the band (share $DOTS)"
done
picture_up "$WORK/picture.png" || fail "title gone while the scroller runs ($LAST_TITLE)"

# The lights strip: in a burst of shots, each of the three LEDs is seen
# lit, never two at once, and also all three dark (the chaser's fourth step).
import -window "$WINDOW" -crop "${PW}x$SH+$PX+$SY" -snaps 100 -pause 0 -depth 8 "$RUN/lights.miff"
convert "$RUN/lights.miff[20]" +repage -sample 200% "$WORK/lights.png"
convert "$RUN/lights.miff" +repage -fuzz 20% -fill black +opaque '#2EE63C' -fill white -opaque '#2EE63C' \
  -format '%@\n' info: 2>/dev/null >"$RUN/lights.txt"
awk -F'[x+]' '
  $1 == 0 { dark++; next }
  $1 > 12 || $2 > 12 { wide++; next }
  { lit[int($3 / 20)] = 1 }
  END {
    n = 0; for (p in lit) n++
    printf "%d places lit, %d shots all dark, %d shots with more than one lit\n", n, dark, wide
    exit !(n == 3 && dark > 0 && wide == 0)
  }' "$RUN/lights.txt" >"$RUN/lights.verdict" || fail "lights strip: $(cat "$RUN/lights.verdict")"
rm -f "$RUN/lights.miff"

# No window manager here: focus the window directly, then type into it.
xdotool windowfocus --sync "$WINDOW" 2>/dev/null || xdotool windowfocus "$WINDOW"
covers_screen() { layout; [ "$W" -eq 1024 ] && [ "$H" -eq 768 ]; }
windowed() { layout; [ "$W" -eq 640 ] && [ "$H" -eq 504 ]; }
xdotool key F11
wait_for 100 covers_screen || fail "F11: the window is ${W}x$H, not the screen"
wait_for 50 laid_out "$WORK/fullscreen.png" || fail "full screen: no 4:3 picture with its strip ($LAST_TITLE)"
xdotool key alt+Return
wait_for 100 windowed || fail "Alt+Enter: the window is ${W}x$H, not back at 640x504"
xdotool windowmove "$WINDOW" 0 0
xdotool windowsize "$WINDOW" 900 400
wait_for 100 laid_out "$WORK/resized.png" ||
  fail "900x400: no 4:3 picture at ${PW}x$PH+$PX+$PY with its strip and black bars ($LAST_TITLE)"
xdotool windowsize "$WINDOW" 640 504
wait_for 100 windowed || fail "the window did not come back to 640x504"
sleep 1
# Had F11 or Enter reached the show, it would have ended by now.
still_showing || fail "a full-screen key reached the show"
wait_for 50 laid_out "$RUN/back.png" || fail "no picture after the resizes ($LAST_TITLE)"

# A key; the switch-off line lasts some 160 ms, so shots in a fast burst
# from just before the key, then the one that shows the line is picked.
xdotool windowfocus "$WINDOW" 2>/dev/null || true
import -window "$WINDOW" -crop "${PW}x$PH+$PX+$PY" -colorspace gray -snaps 150 -pause 0 -depth 8 \
  "$RUN/burst.miff" 2>"$RUN/burst.err" &
BURST_PID=$!
sleep 0.3
xdotool key space
wait "$BURST_PID" || fail "the burst of shots failed: $(cat "$RUN/burst.err")"
BURST_PID=
# Per shot: the box around everything brighter than black.
convert "$RUN/burst.miff" +repage -threshold 4% -format '%@\n' info: 2>/dev/null >"$RUN/burst.txt"
LINE=$(awk -F'[x+]' -v pw="$PW" -v ph="$PH" '
  # A thin line across part of the middle row, nothing else lit.
  $1 >= pw / 10 && $2 <= ph / 50 + 2 && $4 + $2 / 2 > 0.45 * ph && $4 + $2 / 2 < 0.55 * ph { print NR - 1; exit }' \
  "$RUN/burst.txt")
[ -n "$LINE" ] || fail "no switch-off line in $(wc -l <"$RUN/burst.txt") shots (boxes: $(sort "$RUN/burst.txt" | uniq -c | sort -rn | head -n 5 | tr '\n' ' '))"
DOT=$(awk -F'[x+]' -v pw="$PW" -v ph="$PH" '
  $1 >= 1 && $1 <= 6 && $2 <= 6 && ($3 - pw / 2) ^ 2 < 36 && ($4 - ph / 2) ^ 2 < 36 { n++ } END { print n + 0 }' \
  "$RUN/burst.txt")
[ "$DOT" -gt 0 ] || fail "no glowing dot after the line"
convert "$RUN/burst.miff[$LINE]" +repage "$WORK/switch-off.png"
LINE_BOX=$(sed -n "$((LINE + 1))p" "$RUN/burst.txt")
rm -f "$RUN/burst.miff"

# The credits in text mode, then the last screen waits for a key.
wait_for 200 grep -q "Music By" stdout.txt || fail "no credits after the space"
credits_shown() {
  shot "$WORK/credits.png" || return 1
  # Grey text on black in the upper half, across much of the width.
  box=$(convert "$WORK/credits.png" -crop "$(region 0 0 1 0.5)" +repage -colorspace gray -threshold 30% \
    -format '%@' info: 2>/dev/null)
  holds "${box%%x*} > $PW / 2"
}
wait_for 100 credits_shown || fail "the credits screen shows no text (box $box)"
sleep 0.5
alive "$VORLAX_PID" || fail "the window did not stay open after the program ended"

xdotool windowfocus "$WINDOW" 2>/dev/null || true
xdotool key Return
wait_for 100 gone "$VORLAX_PID" || fail "still running after the closing key"
STATUS=0
wait "$VORLAX_PID" || STATUS=$?
VORLAX_PID=
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
echo "window_smoke: ok (scroller dots $DOTS; lights: $(cat "$RUN/lights.verdict"); line box $LINE_BOX in shot $LINE, $DOT dot shots; credits text box $box)"
