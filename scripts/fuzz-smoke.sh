#!/usr/bin/env bash
# Runs every fuzz target in a directory for a few seconds, all at once, each from
# its seed inputs in fuzz/corpus/<target without _fuzz>/. A crash, a broken
# invariant or an input that takes over 10 s fails the run; the input is kept.
#   scripts/fuzz-smoke.sh build-fuzz/fuzz [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
targets_dir=$(realpath "$1")
seconds=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/pressforge-fuzz-smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT

pids=()
names=()
for target in "$targets_dir"/*_fuzz; do
  name=$(basename "$target")
  seeds="$PWD/fuzz/corpus/${name%_fuzz}"
  mkdir -p "$work/$name/corpus" "$work/$name/found"
  # New inputs go to the scratch corpus; the committed seeds are only read. The
  # target's own scratch directory goes under $work too, so a crash leaves none behind.
  TMPDIR="$work/$name" "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$name/found/" "$work/$name/corpus" "$seeds" >"$work/$name/log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/log" | grep -o '[0-9]*$') runs, no finding"
  else
    failed=1
    echo "$name: FINDING"
    tail -n 40 "$work/$name/log"
    for input in "$work/$name"/found/*; do
      [ -e "$input" ] && { echo "input (base64): $(base64 -w0 "$input")"; cp "$input" "$targets_dir/finding-$name-$(basename "$input")"; }
    done
  fi
done
exit $failed
