#!/bin/bash
# The FM chip's figures, for a build and, side by side in the same run, an
# earlier build to compare it with:
#  (1) vorlax-cmf rendering a song into a WAV file: CPU time per second of
#      song (the least of three runs), beside Debian's CMF player `adplay -e nuked --stereo` (one chip
#      of the same Nuked OPL3 core) rendering as many seconds of the same
#      song, where adplay is installed (target: vorlax-cmf at least 2x
#      faster). The show's own song always, and the sample songs beside the
#      checkout when they are there.
#  (2) the headless show with sound, 100 s of it into a WAV file: seconds of
#      show per second of wall time, the best of three runs (target > 220x)
#  (3) the window with sound under Xvfb, SDL's dummy audio device: CPU time
#      per second of show (target < 2.5% of a core)
# usage: bench/chip.sh [BUILD_DIR [EARLIER_BUILD_DIR]]   (default build)
set -eu

BENCH=$(cd "$(dirname "$0")" && pwd)
BUILDS=()
for dir in "${1:-build}" ${2:+"$2"}; do
  dir=$(realpath "$dir")
  for program in vorlax vorlax-cmf; do
    [ -x "$dir/$program" ] || { echo "chip: no $program in $dir" >&2; exit 1; }
  done
  BUILDS+=("$dir")
done
WORK=$(mktemp -d)
. "$BENCH/../tests/tools/xvfb.sh"
cleanup() {
  stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
cd "$WORK"

# The CPU seconds (user + system) of a command, its output thrown away: the
# least of three runs, as other work on the machine only ever adds.
cpu_seconds() {
  local TIMEFORMAT='%U %S' i
  for i in 1 2 3; do
    { time "$@" >/dev/null 2>&1; } 2>&1
  done | awk '{ t = $1 + $2; if (NR == 1 || t < best) best = t } END { print best }'
}
# Seconds of 16-bit sound in a WAV file of CHANNELS channels at 44100 Hz.
wav_seconds() { awk -v b="$(stat -c %s "$1")" -v c="$2" 'BEGIN { print (b - 44) / 2 / c / 44100 }'; }
per_second() { awk -v cpu="$1" -v s="$2" 'BEGIN { printf "%.2f", 1000 * cpu / s }'; }

echo "(1) CPU ms per second of song"
SONGS=("${BUILDS[0]}/sequence/assets/vorlax.cmf")
SHARED="$BENCH/../../shared"
for song in "$SHARED"/cmf/SNDTRACK.CMF "$SHARED"/cmf/2.CMF "$SHARED"/fm-reference/FUNKY.CMF; do
  [ -f "$song" ] && SONGS+=("$song")
done
for song in "${SONGS[@]}"; do
  line="  $(basename "$song"):"
  ours=
  seconds=
  for dir in "${BUILDS[@]}"; do
    cpu=$(cpu_seconds "$dir/vorlax-cmf" "$song" --wav "$WORK/cmf.wav")
    seconds=$(wav_seconds "$WORK/cmf.wav" 1)
    ms=$(per_second "$cpu" "$seconds")
    [ -n "$ours" ] || ours=$ms
    line="$line  vorlax-cmf ($(basename "$dir")) $ms"
  done
  if command -v adplay >/dev/null; then
    # adplay may play a song past its end: as many seconds as vorlax-cmf's.
    # Stereo, as its Nuked OPL3 output has to be, and one chip: its default,
    # surround, runs two.
    bytes=$(awk -v s="$seconds" 'BEGIN { printf "%d", 44 + s * 44100 * 4 }')
    cpu=$(cpu_seconds sh -c 'adplay -q -e nuked --stereo -O disk -d - -o "$1" | head -c "$2" >"$3"' adplay "$song" "$bytes" "$WORK/adplay.wav")
    peer=$(per_second "$cpu" "$(wav_seconds "$WORK/adplay.wav" 2)")
    line="$line  adplay -e nuked --stereo $peer  ($(awk -v a="$peer" -v o="$ours" 'BEGIN { printf "%.2fx", a / o }') faster; target 2x)"
  else
    line="$line  (adplay not installed)"
  fi
  echo "$line  [${seconds%.*} s of song]"
done

echo "(2) headless show with sound, times real time (target > 220x)"
for dir in "${BUILDS[@]}"; do
  runs=
  for i in 1 2 3; do
    VORLAX_TIMING=1 "$dir/vorlax" --headless --press 7000 --wav "$WORK/show.wav" >/dev/null 2>"$WORK/show.err" </dev/null
    runs="$runs $(sed -n 's/^show-seconds \([0-9.]*\) wall-seconds \([0-9.]*\)$/\1 \2/p' "$WORK/show.err" | awk '{ printf "%.0f", $1 / $2 }')"
  done
  echo "$runs" | awk -v b="$(basename "$dir")" '{ best = 0; for (i = 1; i <= NF; ++i) if ($i > best) best = $i
    printf "  %s: %dx (runs:%s)\n", b, best, " " $0 }'
done

echo "(3) window with sound under Xvfb (target < 2.5% of a core)"
start_xvfb
for dir in "${BUILDS[@]}"; do
  window_cpu "  $(basename "$dir")" 2.5 env SDL_AUDIODRIVER=dummy "$dir/vorlax"
done
