#!/usr/bin/env bash
# usb_fleet_realtime.sh BUILD_DIR [N ...]
# Real time of one run of the utility flashing N DSP units in download mode on
# an emulated USB bus (umockdev, pressforge-usb-sim with the models' own answer
# times), one after another (the utility on its own) and overlapped
# (PRESSFORGE_OVERLAP_USB=1, as pressforge-fleet runs its USB units), for each
# N given (default 1 2 4 8). BANKS (default 4) sizes the image. The cells run
# side by side, each on its own emulated bus; a table of seconds comes last.
set -u
build=$(realpath "$1")
shift
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
banks=${BANKS:-4}
command -v umockdev-wrapper >/dev/null || { echo "umockdev is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{ printf '\074'; head -c $((banks * 65536 - 1)) /dev/urandom; } >"$work/IMAGE.BIN"

one_cell() {  # N MODE (0 one after another, 1 overlapped): writes the seconds into its cell file
  local n=$1 mode=$2 dir="$work/cell-$1-$2" units=() i start end status held
  # Far beyond what the cell should take: one unit's time per unit, twice over.
  local limit=$((2 * n * (30 + banks)))
  mkdir "$dir" && cd "$dir" && cp ../IMAGE.BIN .
  for i in $(seq 1 "$n"); do units+=(--unit dsp-download); done
  start=$(date +%s.%N)
  if [ "$mode" = 1 ]; then
    PRESSFORGE_OVERLAP_USB=1 umockdev-wrapper "$build/pressforge-usb-sim" "${units[@]}" --model-timing --time-limit "$limit" IMAGE.BIN -- \
      "$build/pressforge" -K IMAGE.BIN </dev/null >run.out 2>&1
  else
    umockdev-wrapper "$build/pressforge-usb-sim" "${units[@]}" --model-timing --time-limit "$limit" IMAGE.BIN -- \
      "$build/pressforge" -K IMAGE.BIN </dev/null >run.out 2>&1
  fi
  status=$?
  end=$(date +%s.%N)
  if [ "$n" = 1 ]; then held="== The program ended with status 0; the unit holds the image"; else held="== The program ended with status 0; $n of $n units hold the image"; fi
  [ "$status" = 0 ] && grep -q "$held" run.out ||
    { echo "N=$n mode=$mode: not every unit holds the image (status $status):" >&2; tail -20 run.out >&2; echo FAILED >seconds; return; }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f\n", b - a }' >seconds
}

for n in "${counts[@]}"; do
  for mode in 0 1; do (one_cell "$n" "$mode") & done
done
wait
printf '%-10s %12s %12s\n' "units" "one by one" "overlapped"
for n in "${counts[@]}"; do
  printf '%-10s %12s %12s\n' "$n" "$(cat "$work/cell-$n-0/seconds")" "$(cat "$work/cell-$n-1/seconds")"
done
