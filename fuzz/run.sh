#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, each from a seed corpus
# put together fresh in a temporary directory, and reports its speed, corpus
# and coverage. Fails when a target crashes, times out or runs out of memory;
# the input that did it is kept under BUILD_DIR/fuzz/artifacts/.
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS_PER_TARGET]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
shared="$here/../../shared/cmf"  # sample songs beside the checkout, read here only

work=$(mktemp -d "${TMPDIR:-/tmp}/vorlax-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A sequencer input that plays a CMF file placed as its blob: status byte at
# 0800:0000, the timer at 96 Hz, 16 instruments and the music block where
# the file's header says, then 4000 ticks (see fuzz_bodies.cpp).
sequencer_prefix='\x05\x01\x00\x00\x08\x00\x00\x03\x8c\x30\x02\x02\x06\x00\x00\x00\x10\x00\x05\x02\x08\x00\x00\x00\x07\xa0\x0f'

sample_songs() {
  echo "$build/sequence/assets/vorlax.cmf"
  if [ -d "$shared" ]; then
    find "$shared" -maxdepth 1 -type f -iname '*.cmf'
    [ -d "$shared/broken" ] && find "$shared/broken" -maxdepth 1 -type f
  fi
  return 0
}

# add_seed CORPUS FILE: copies FILE in under a name of its content.
add_seed() {
  [ -f "$2" ] || return 0
  cp "$2" "$1/$(sha1sum "$2" | cut -c1-40)"
}

seed_corpus() {
  local target=$1 corpus=$2 f
  mkdir -p "$corpus"
  for f in "$here/seeds/$target"/* "$here/regressions/$target"/*; do add_seed "$corpus" "$f"; done
  case $target in
    picture) add_seed "$corpus" "$build/sequence/assets/vorlax.pic" ;;
    song) while read -r f; do add_seed "$corpus" "$f"; done < <(sample_songs) ;;
    sequencer)
      while read -r f; do
        [ -f "$f" ] || continue
        { printf "$sequencer_prefix"; cat "$f"; } >"$work/with-prefix"
        add_seed "$corpus" "$work/with-prefix"
      done < <(sample_songs)
      ;;
  esac
}

failed=()
mkdir -p "$build/fuzz/logs"
for target in picture song sequencer; do
  binary="$build/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "$target: $binary is missing (configure with -DVORLAX_FUZZ=ON and build)" >&2
    failed+=("$target")
    continue
  fi
  corpus="$work/corpus-$target"
  seed_corpus "$target" "$corpus"
  seeds=$(find "$corpus" -type f | wc -l)
  artifacts="$build/fuzz/artifacts/$target"
  mkdir -p "$artifacts"
  log="$build/fuzz/logs/$target.log"
  echo "== fuzz_$target: $seconds s from $seeds seeds"
  rc=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?

  stats=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$stats")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$stats")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  echo "   executions ${execs:-?}, ${speed:-?} exec/s; corpus $files files ($bytes bytes); cov: ${cov:-?} ft: ${ft:-?}"
  if [ "$rc" -ne 0 ]; then
    echo "   FAILED (exit $rc), log $log:"
    # What went wrong, the frames of our code, and where the input was kept.
    grep -E 'ERROR|SUMMARY|runtime error|fuzz_[a-z]+: |^ *#[0-9]+ ' "$log" |
      grep -vE ' in (fuzzer::|__sanitizer|__libc|_start|main )|libc\.so' | head -n 40 | sed 's/^/   | /'
    crash=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    echo "   input: ${crash:-(none written; see the log)}"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings"
