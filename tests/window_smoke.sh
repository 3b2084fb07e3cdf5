#!/bin/sh
# The whole show in the real window under a virtual X server: the picture
# with its scroller and the lights strip, every dot of it the same size at
# 640x504 and at full screen, full screen and back by F11 and Alt+Enter
# (neither reaching the show), the pointer hidden in full screen but while
# the mouse moves, resizes kept at 4:3 and a list of sizes from 1x1 up, with
# no window manager to keep any minimum, a key to the switch-off line, the
# credits, the title saying the program ended, and a key that closes the
# last screen: exit 0, no scratch file left. Then a start in full screen, a
# Ctrl+C that freezes the picture and a SIGTERM that ends the held screen,
# and a window killed by another client while the music goes to a WAV file
# only, and one destroyed by another client: all exit 255 as a close does.
# Screenshots (PNG, `import -window` of the window itself) are left in WORK_DIR.
# usage: window_smoke.sh VORLAX_BINARY WORK_DIR [DESTROY_WINDOW_BINARY [POINTER_SHOWN_BINARY]]
set -eu

VORLAX=$(realpath "$1")
WORK=$2
DESTROY=${3:+$(realpath "$3")}
POINTER=${4:+$(realpath "$4")}
# In a sanitizer build: the leak checker leaves the system libraries' own memory alone.
LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_suppressions.txt}
export LSAN_OPTIONS
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
RUN="$WORK/run"
rm -rf "$RUN"
mkdir -p "$RUN"
rm -f "$WORK"/*.png "$WORK"/display "$WORK"/xvfb.log

. "$(dirname "$0")/tools/xvfb.sh"
BURST_PID=
cleanup() {
  [ -n "$BURST_PID" ] && kill "$BURST_PID" 2>/dev/null || true
  # A show that is stuck would not heed a SIGTERM.
  [ -n "$VORLAX_PID" ] && kill -KILL "$VORLAX_PID" 2>/dev/null || true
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

start_xvfb

# Running and not merely waiting to be reaped.
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"; }
gone() { ! alive "$1"; }
holds() { awk "BEGIN { exit !($1) }"; }

# The window's layout, as the host makes it: the largest 4:3 picture (with
# SCALE=integer: whole multiple of 320x200) whose strip (a twentieth of its
# height) fits beneath it, both centred; a strip under 5 rows, too low for
# its lights, goes, and the picture has the whole height. Sets W H PX PY PW
# PH (picture) and SY SH (strip), in window pixels.
SCALE=sharp
layout() {
  geometry=$(xdotool getwindowgeometry "$WINDOW" | sed -n 's/^ *Geometry: //p')
  W=${geometry%x*}
  H=${geometry#*x}
  eval "$(awk -v w="$W" -v h="$H" -v scale="$SCALE" '
    function fit(room) {
      if (w * 3 <= room * 4) { pw = w; p = int(w * 3 / 4); if (p < 1) p = 1 } else { pw = int(room * 4 / 3); p = room }
      k = int(w / 320); if (int(room / 200) < k) k = int(room / 200)
      if (scale == "integer" && k >= 1) { pw = 320 * k; p = 200 * k }
    }
    BEGIN {
      room = int(h * 20 / 21) + 2
      while (room > 1 && room + int(room / 20) > h) --room
      fit(room); s = int(p / 20)
      if (s < 5) { fit(h); s = 0 }
      x = int((w - pw) / 2); y = int((h - p - s) / 2)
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
# panel beneath it (where it has one), and black bars beside them (a shot taken before the host
# has redrawn at a new size shows the old layout and fails).
laid_out() {
  picture_up "$1" || return 1
  # The strip's panel is its darkest colour, lights and labels over it.
  set -- "$1" $(convert "$1" -crop "${PW}x$((SH / 2))+$PX+$((SY + SH / 4))" +repage -format '%[fx:minima]' info:)
  LAST_TITLE="$LAST_TITLE, strip $2"
  holds "$2 > 0.05 && $2 < 0.12" || return 1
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
# The scroller's dots in a shot: the lit specks of the band (4-connected
# pixels brighter than 8 of 255, in grey) no larger than one dot of the
# picture with a soft pixel beside it, each one's brightness summed over its
# pixels. Sets DOTS_SEEN and DOT_SPREAD (standard deviation over mean); every
# dot drawn the same size makes the spread small, dots of 2 and 3 rows large.
dot_spread() {
  set -- $(convert "$1" -crop "$(region 0 0.6 1 0.88)" +repage -colorspace gray -depth 8 -compress none pgm:- |
    awk -v dw="$(((PW + 319) / 320 + 1))" -v dh="$(((PH + 199) / 200 + 1))" '
      NR == 1 { next }
      { for (i = 1; i <= NF; ++i) t[n++] = $i }
      END {
        w = t[0]; h = t[1]
        for (i = 0; i < w * h; ++i) v[i] = t[3 + i] + 0
        for (start = 0; start < w * h; ++start) {
          if (v[start] <= 8 || seen[start]) continue
          top = 0; stack[top++] = start; seen[start] = 1
          sum = 0; x0 = w; x1 = -1; y0 = h; y1 = -1
          while (top > 0) {
            p = stack[--top]; x = p % w; y = int(p / w); sum += v[p]
            if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y
            if (x > 0 && v[p - 1] > 8 && !seen[p - 1]) { seen[p - 1] = 1; stack[top++] = p - 1 }
            if (x < w - 1 && v[p + 1] > 8 && !seen[p + 1]) { seen[p + 1] = 1; stack[top++] = p + 1 }
            if (y > 0 && v[p - w] > 8 && !seen[p - w]) { seen[p - w] = 1; stack[top++] = p - w }
            if (y < h - 1 && v[p + w] > 8 && !seen[p + w]) { seen[p + w] = 1; stack[top++] = p + w }
          }
          # Whole dots only: none cut by the band'"'"'s edges.
          if (x1 - x0 < dw && y1 - y0 < dh && x0 > 0 && y0 > 0 && x1 < w - 1 && y1 < h - 1) s[m++] = sum
        }
        mean = 0; for (i = 0; i < m; ++i) mean += s[i]
        if (m > 0) mean /= m
        var = 0; for (i = 0; i < m; ++i) var += (s[i] - mean) ^ 2
        spread = m > 0 && mean > 0 ? sqrt(var / m) / mean : 0
        printf "%d %.4f\n", m, spread }')
  DOTS_SEEN=$1
  DOT_SPREAD=$2
}
# Shots until one shows at least 40 whole dots; their spread must be under 8%.
dots_even() {
  tries=20
  while :; do
    shot "$1"
    dot_spread "$1"
    [ "$DOTS_SEEN" -ge 40 ] && break
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || fail "$2: only $DOTS_SEEN whole dots of the scroller in a shot"
    sleep 0.2
  done
  holds "$DOT_SPREAD < 0.08" || fail "$2: the dots' brightness spreads by $DOT_SPREAD of its mean ($DOTS_SEEN dots)"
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
dots_even "$WORK/dots.png" "640x504"
SPREAD_WINDOW="$DOT_SPREAD of $DOTS_SEEN dots"

# The lights strip: in bursts of shots spanning at least 1.5 s (three turns
# of the chaser, however fast the shots come), each of the three LEDs is
# seen lit, never two at once, and also all three dark (its fourth step).
: >"$RUN/lights.txt"
burst_start=$(date +%s%N)
bursts=0
while :; do
  import -window "$WINDOW" -crop "${PW}x$SH+$PX+$SY" -snaps 100 -pause 0 -depth 8 "$RUN/lights.miff"
  [ "$bursts" -eq 0 ] && convert "$RUN/lights.miff[20]" +repage -sample 200% "$WORK/lights.png"
  convert "$RUN/lights.miff" +repage -fuzz 20% -fill black +opaque '#2EE63C' -fill white -opaque '#2EE63C' \
    -format '%@\n' info: 2>/dev/null >>"$RUN/lights.txt"
  bursts=$((bursts + 1))
  [ $(( $(date +%s%N) - burst_start )) -ge 1500000000 ] || [ "$bursts" -ge 10 ] && break
done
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
# The pointer over the window: shown in a window, moved or not.
pointer_is() { [ "$("$POINTER" 2>&1)" = "$1" ]; }
if [ -n "$POINTER" ]; then
  xdotool mousemove 512 384
  sleep 2.5
  pointer_is shown || fail "in a window the pointer is $("$POINTER" 2>&1) two seconds after it moved"
fi
xdotool key F11
wait_for 100 covers_screen || fail "F11: the window is ${W}x$H, not the screen"
wait_for 50 laid_out "$WORK/fullscreen.png" || fail "full screen: no 4:3 picture with its strip ($LAST_TITLE)"
dots_even "$WORK/fullscreen-dots.png" "full screen"
SPREAD_FULL="$DOT_SPREAD of $DOTS_SEEN dots"
# In full screen the pointer hides, shows while the mouse moves, and hides
# again two seconds after.
if [ -n "$POINTER" ]; then
  wait_for 30 pointer_is hidden || fail "full screen: the pointer is $("$POINTER" 2>&1)"
  xdotool mousemove_relative 4 4
  wait_for 10 pointer_is shown || fail "full screen: the pointer did not show when the mouse moved"
  sleep 1
  pointer_is shown || fail "full screen: the pointer hid within a second of moving"
  wait_for 20 pointer_is hidden || fail "full screen: the pointer still shows two seconds after it moved"
fi
xdotool key alt+Return
wait_for 100 windowed || fail "Alt+Enter: the window is ${W}x$H, not back at 640x504"
xdotool windowmove "$WINDOW" 0 0
xdotool windowsize "$WINDOW" 900 400
wait_for 100 laid_out "$WORK/resized.png" ||
  fail "900x400: no 4:3 picture at ${PW}x$PH+$PX+$PY with its strip and black bars ($LAST_TITLE)"
# No window manager keeps a minimum: every size from 1x1 up, each drawn
# while the show runs, the picture and its strip checked where they are
# large enough to be told apart in a shot (the strip's labels gone below
# 289 pixels of width, its lights alone; the strip gone below 100 rows).
sized() { layout; [ "$W" -eq "$1" ] && [ "$H" -eq "$2" ]; }
SIZES_TRIED=
for size in 1x1 2x3 7x500 500x7 1000x3 3x1000 133x104 134x105 200x150 260x480 320x200 640x200 290x230 \
  1x768 1024x1 4000x3000 1023x767 641x505; do
  w=${size%x*}
  h=${size#*x}
  xdotool windowsize "$WINDOW" "$w" "$h"
  wait_for 100 sized "$w" "$h" || fail "the window did not take ${w}x$h (it is ${W}x$H)"
  sleep 0.2
  alive "$VORLAX_PID" || fail "the show ended at ${w}x$h"
  if [ "$w" -ge 200 ] && [ "$h" -ge 150 ] && [ "$w" -le 1024 ] && [ "$h" -le 768 ]; then
    wait_for 50 laid_out "$RUN/size.png" || fail "${w}x$h: no 4:3 picture at ${PW}x$PH+$PX+$PY with its strip ($LAST_TITLE)"
  fi
  SIZES_TRIED="$SIZES_TRIED $size"
done
xdotool windowsize "$WINDOW" 640 504
wait_for 100 windowed || fail "the window did not come back to 640x504"
sleep 1
# Had F11 or Enter reached the show, it would have ended by now.
still_showing || fail "a full-screen key reached the show"
wait_for 50 laid_out "$RUN/back.png" || fail "no picture after the resizes ($LAST_TITLE)"

# A key; the switch-off line lasts some 160 ms, so shots in a fast burst
# from just before the key, then the one that shows the line is picked.
# The burst spans a second or more whatever a shot costs on this machine: ten
# shots are timed first.
xdotool windowfocus "$WINDOW" 2>/dev/null || true
t0=$(date +%s%N)
import -window "$WINDOW" -crop "${PW}x$PH+$PX+$PY" -colorspace gray -snaps 10 -pause 0 -depth 8 "$RUN/timing.miff"
SNAPS=$(( 30000000000 / ($(date +%s%N) - t0 + 1) ))
[ "$SNAPS" -ge 150 ] || SNAPS=150
[ "$SNAPS" -le 1000 ] || SNAPS=1000
rm -f "$RUN/timing.miff"
import -window "$WINDOW" -crop "${PW}x$PH+$PX+$PY" -colorspace gray -snaps "$SNAPS" -pause 0 -depth 8 \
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
title_says() { xdotool getwindowname "$WINDOW" | grep -q "$1"; }
wait_for 50 title_says "ended with status 0" || fail "the title says '$(xdotool getwindowname "$WINDOW")' after the end"

xdotool windowfocus "$WINDOW" 2>/dev/null || true
xdotool key Return
wait_for 100 gone "$VORLAX_PID" || fail "still running after the closing key"
STATUS=0
wait "$VORLAX_PID" || STATUS=$?
VORLAX_PID=
[ "$STATUS" -eq 0 ] || fail "exit status $STATUS"
for scratch in 'ZUVO~~~~.CMF' ')()()()(.(!)'; do
  [ ! -e "$RUN/$scratch" ] || fail "the scratch file $scratch is left after a normal end"
done

# Starts another show with the given options; sets VORLAX_PID and WINDOW once
# its picture is up.
start_show() {
  "$VORLAX" "$@" >stdout.txt 2>stderr.txt </dev/null &
  VORLAX_PID=$!
  WINDOW=$(timeout 20 xdotool search --sync --pid "$VORLAX_PID" --name "Vorlax BBS" | head -n 1) || fail "no window appeared"
  [ -n "$WINDOW" ] || fail "no window appeared"
  wait_for 300 picture_up "$RUN/started.png" || fail "the picture's title never came up ($LAST_TITLE)"
}
ended_with() {
  wait_for 100 gone "$VORLAX_PID" || fail "$2: still running"
  STATUS=0
  wait "$VORLAX_PID" || STATUS=$?
  VORLAX_PID=
  [ "$STATUS" -eq "$1" ] || fail "$2: exit status $STATUS, not $1"
}

# Started in full screen: it covers the screen from its first frame, the
# pointer hidden.
start_show --no-sound --fullscreen
covers_screen || fail "--fullscreen: the window is ${W}x$H, not the screen"
wait_for 50 laid_out "$WORK/fullscreen-start.png" || fail "--fullscreen: no 4:3 picture with its strip ($LAST_TITLE)"
if [ -n "$POINTER" ]; then
  wait_for 30 pointer_is hidden || fail "--fullscreen: the pointer is $("$POINTER" 2>&1)"
fi
kill -TERM "$VORLAX_PID"
ended_with 255 "SIGTERM in full screen"

# Whole multiples: 640x400 in 640x504, the strip beneath it as wide, black
# above and below. Ctrl+C: the program ends with 255 and its picture stays,
# "^C" on it; the title says how it ended. A SIGTERM ends that hold at once.
SCALE=integer
start_show --no-sound --scale integer
wait_for 50 laid_out "$WORK/integer.png" || fail "--scale integer: no 640x400 picture with its strip ($LAST_TITLE)"
[ "$PW" -eq 640 ] && [ "$PH" -eq 400 ] || fail "--scale integer: the picture is ${PW}x$PH"
BORDERS=$(convert "$WORK/integer.png" -crop "${W}x$PY+0+0" +repage -format '%[fx:maxima]' info:)
holds "$BORDERS < 0.02" || fail "--scale integer: the border above the picture is not black ($BORDERS)"
xdotool windowfocus "$WINDOW" 2>/dev/null || true
xdotool key ctrl+c
wait_for 100 title_says "ended with status 255" || fail "Ctrl+C: the title says '$(xdotool getwindowname "$WINDOW")'"
picture_up "$WORK/ctrl-c.png" || fail "Ctrl+C: the picture did not stay ($LAST_TITLE)"
kill -TERM "$VORLAX_PID"
ended_with 255 "SIGTERM while the last screen is held"
SCALE=sharp

# No sound device: the show still has its music, in the WAV file only, and
# says so in one line of its own (no sound library's lines before it). The
# window is then killed by another client: a close, the WAV file complete.
SDL_AUDIODRIVER=alsa AUDIODEV=vorlax-no-such-device start_show --wav "$RUN/killed.wav"
grep -v '^vorlax: ' stderr.txt && fail "lines on stderr that are not the show's own"
grep -q "^vorlax: no sound device (.*); the music goes to $RUN/killed.wav only$" stderr.txt ||
  fail "no line that says the music goes to the WAV file only"
sleep 1
xdotool windowkill "$WINDOW"
ended_with 255 "the window killed by another client"
# RIFF and data sizes as the file has them, and music in the samples.
BYTES=$(wc -c <"$RUN/killed.wav")
set -- $(od -An -v -t u4 -j 4 -N 4 "$RUN/killed.wav") $(od -An -v -t u4 -j 40 -N 4 "$RUN/killed.wav")
[ "$BYTES" -gt 44 ] && [ "$1" -eq $((BYTES - 8)) ] && [ "$2" -eq $((BYTES - 44)) ] ||
  fail "the WAV file of $BYTES bytes says RIFF $1, data $2"
LOUDEST=$(od -An -v -t d2 -j 44 "$RUN/killed.wav" |
  awk '{ for (i = 1; i <= NF; ++i) { v = $i < 0 ? -$i : $i; if (v > m) m = v } } END { print m + 0 }')
[ "$LOUDEST" -gt 1000 ] || fail "no music in the WAV file (loudest sample $LOUDEST)"

# The window destroyed by another client that stays connected.
if [ -n "$DESTROY" ]; then
  start_show --no-sound
  "$DESTROY" "$WINDOW" || fail "could not destroy the window"
  ended_with 255 "the window destroyed by another client"
fi

echo "window_smoke: ok (sizes$SIZES_TRIED; scroller dots $DOTS; dot spread $SPREAD_WINDOW at 640x504, $SPREAD_FULL at full screen; lights: $(cat "$RUN/lights.verdict"); line box $LINE_BOX in shot $LINE, $DOT dot shots; credits text box $box; killed window: WAV of $BYTES bytes, loudest sample $LOUDEST)"
