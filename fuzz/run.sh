#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, all at once, each from
# a seed corpus put together fresh in a temporary directory, and reports its
# speed, corpus and coverage. Fails when a target crashes, times out or runs out of memory;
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
# the file's header says, then 4000 ticks (see fuzz_sequencer_body.cpp).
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

# run_target TARGET: one target's run, its summary into $work/summary-TARGET
# and its exit status into $work/status-TARGET.
run_target() {
  local target=$1 binary="$build/fuzz/fuzz_$1" summary="$work/summary-$1"
  if [ ! -x "$binary" ]; then
    echo "$target: $binary is missing (configure with -DVORLAX_FUZZ=ON and build)" >"$summary"
    echo 1 >"$work/status-$target"
    return
  fi
  local corpus="$work/corpus-$target"
  seed_corpus "$target" "$corpus"
  local seeds
  seeds=$(find "$corpus" -type f | wc -l)
  local artifacts="$build/fuzz/artifacts/$target"
  mkdir -p "$artifacts"
  local log="$build/fuzz/logs/$target.log"
  local rc=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || rc=$?

  local stats cov ft execs speed files bytes
  stats=$(grep -E '^#[0-9]+.*cov:' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$stats")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$stats")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  {
    echo "== fuzz_$target: $seconds s from $seeds seeds"
    echo "   executions ${execs:-?}, ${speed:-?} exec/s; corpus $files files ($bytes bytes); cov: ${cov:-?} ft: ${ft:-?}"
    if [ "$rc" -ne 0 ]; then
      echo "   FAILED (exit $rc), log $log:"
      # What went wrong, the frames of our code, and where the input was kept.
      grep -E 'ERROR|SUMMARY|runtime error|fuzz_[a-z]+: |^ *#[0-9]+ ' "$log" |
        grep -vE ' in (fuzzer::|__sanitizer|__libc|_start|main )|libc\.so' | head -n 40 | sed 's/^/   | /'
      local crash
      crash=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
      echo "   input: ${crash:-(none written; see the log)}"
    fi
  } >"$summary"
  echo "$rc" >"$work/status-$target"
}

# The targets side by side: the run takes one target's time, not three.
targets=(picture song sequencer)
mkdir -p "$build/fuzz/logs"
echo "== fuzzing ${targets[*]} side by side, $seconds s"
pids=()
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

failed=()
for target in "${targets[@]}"; do
  cat "$work/summary-$target"
  [ "$(cat "$work/status-$target" 2>/dev/null || echo 1)" = 0 ] || failed+=("$target")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no findings"
