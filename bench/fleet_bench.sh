#!/usr/bin/env bash
# fleet_bench.sh BUILD_DIR [N ...]
# Real time of pressforge-fleet flashing N simulated printers at once over
# ptys (pressforge-sim), for each N given (default 1 2 4 8), against N = 1.
# GENERATION=fx|dsp (default fx) and BANKS (default 2) choose the image;
# REPEAT (default 1) runs each N that many times and keeps the median.
set -u
build=$(realpath "$1")
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
generation=${GENERATION:-fx} banks=${BANKS:-2} repeat=${REPEAT:-1}
work=$(mktemp -d)
sim_pids=()
stop_sims() {
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  sim_pids=()
}
trap 'stop_sims; rm -rf "$work"' EXIT
cd "$work"
if [ "$generation" = fx ]; then
  { printf '\266'; head -c $((8192 + banks * 32768 - 1)) /dev/urandom; } >bench.BIN
else
  { printf '\001'; head -c $((banks * 65536 - 1)) /dev/urandom; } >bench.BIN
fi
for n in $(seq 1 15); do export PRESSFORGE_COM$n=$work/no-such-port; done

one_run() {  # N: prints the seconds the fleet took
  local n=$1 i pty ports=
  rm -rf run && mkdir run && cd run
  for i in $(seq 1 "$n"); do
    "$build/pressforge-sim" --generation "$generation" --idle-exit 120 >sim$i.out 2>&1 &
    sim_pids+=($!)
    for _ in $(seq 50); do grep -q '^PTY ' sim$i.out 2>/dev/null && break; sleep 0.1; done
    pty=$(awk '/^PTY /{print $2}' sim$i.out)
    export PRESSFORGE_COM$i="$pty"
    ports+=${ports:+,}$i
  done
  local start end
  start=$(date +%s.%N)
  "$build/pressforge-fleet" --serial "$ports" -- ../bench.BIN </dev/null >fleet.out 2>&1
  local status=$?
  end=$(date +%s.%N)
  stop_sims
  cd ..
  [ $status -eq 0 ] || { echo "the fleet of $n failed:" >&2; cat run/fleet.out >&2; return 1; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "pressforge-fleet over ptys, $generation image of $banks banks, median of $repeat"
base=
for n in "${counts[@]}"; do
  times=()
  for _ in $(seq 1 "$repeat"); do times+=("$(one_run "$n")") || exit 1; done
  t=$(printf '%s\n' "${times[@]}" | median)
  [ -n "$base" ] || base=$t
  awk -v n="$n" -v t="$t" -v b="$base" -v first="${counts[0]}" 'BEGIN { printf "N=%-2s %8.2f s  %5.3fx of N=%s\n", n, t, t / b, first }'
done
