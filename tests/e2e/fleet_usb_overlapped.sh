#!/usr/bin/env bash
# fleet_usb_overlapped.sh overlapped|one_after_another USB_SIM FLEET UTILITY
# Four DSP units in download mode on an emulated USB bus (umockdev), each
# coming back as another run-time model, the one on port 2 leaving the bus
# in the middle of bank 2 of a 4-bank image. Every unit's flash is checked
# against the image afterwards.
#   overlapped: pressforge-fleet --usb, its run overlapping the units: each
#     unit is downloaded while the one before flashes from RAM, and the
#     outcomes come together at the end. The three others hold the image, the
#     one that left is named as failed, the status is 1.
#   one_after_another: the utility itself, without the overlap setting: the
#     same outcome, each unit downloaded only once the one before is back.
set -u
mode=$1
usb_sim=$(realpath "$2") fleet=$(realpath "$3") utility=$(realpath "$4")
command -v umockdev-wrapper >/dev/null || { echo "SKIP: umockdev is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
banks=4
{ printf '\074'; head -c $((banks * 65536 - 1)) /dev/urandom; } >demo.BIN
units=(--unit dsp-download:2001 --unit dsp-download:3001 --leaves-at-bank 2 --unit dsp-download:5001
       --unit dsp-download:1001)
good_ports="1 3 4"
leaving_port=2

fail() { echo "FAIL: $*"; exit 1; }
case $mode in
  overlapped)
    env -u PRESSFORGE_OVERLAP_USB timeout 300 umockdev-wrapper "$usb_sim" "${units[@]}" demo.BIN -- \
      "$fleet" --usb -- demo.BIN </dev/null >out.txt 2>&1
    ;;
  one_after_another)
    env -u PRESSFORGE_OVERLAP_USB timeout 300 umockdev-wrapper "$usb_sim" "${units[@]}" demo.BIN -- \
      "$utility" -K demo.BIN </dev/null >out.txt 2>&1
    ;;
  *) fail "no such mode: $mode" ;;
esac
status=$?
cat out.txt
[ $status -eq 1 ] || fail "exit status $status, not 1"

# What each unit's flash holds, as the simulator found it.
for p in $good_ports; do
  grep -q "^== bus 0 port $p: the unit holds the image\.$" out.txt || fail "the unit on port $p does not hold the image"
done
grep -q "^== bus 0 port $leaving_port: the unit does NOT hold the image\.$" out.txt ||
  fail "the unit that left is not told apart"
grep -q "^   left the bus in the middle of bank 2$" out.txt || fail "the unit on port $leaving_port never left the bus"
overlapped_writes=$(sed -n 's/^== Download writes taken while another unit flashed from RAM: //p' out.txt)
[ -n "$overlapped_writes" ] || fail "the simulator did not count the overlapped writes"

# The utility's own lines: the console output, or the fleet's log of its USB run.
if [ "$mode" = overlapped ]; then
  log=
  for f in pressforge-fleet-USB*.log; do
    grep -q 'Found 4 DSP Unit(s) in Download Mode' "$f" 2>/dev/null && { log=$f; break; }
  done
  [ -n "$log" ] || fail "no log of the USB run"
else
  log=out.txt
fi
# The outcome lines end with "flashed"; the bell after ERROR! is left out of the patterns.
for p in $good_ports; do
  grep -aq "^Unit #[0-9] on USB bus 0 port $p flashed$" "$log" || fail "no line says the unit on port $p was flashed"
done
grep -aq "^ERROR!.* Unit #[0-9] on USB bus 0 port $leaving_port was not flashed$" "$log" ||
  fail "the unit that left is not named"
[ "$(grep -ac 'flashed$' "$log")" -eq 4 ] || fail "not one outcome line per unit"

if [ "$mode" = overlapped ]; then
  # Every unit's download starts before the first outcome: no flash wait was sat out in between.
  order=$(grep -aE '^Flashing Unit #|flashed$' "$log" | sed -E 's/^Flashing Unit #.*/F/; s/.*flashed$/O/' | tr -d '\n')
  [ "$order" = FFFFOOOO ] || fail "not overlapped: downloads (F) and outcomes (O) came as $order"
  for p in 1 2 3 4; do
    grep -aq "^Flashing Unit #[0-9] on USB bus 0 port $p\( (serial .*)\)\?$" "$log" || fail "no download of port $p"
  done
  [ "$overlapped_writes" -gt 0 ] || fail "no unit took its download while another flashed from RAM"
  # The fleet's summary has a row per USB unit and names the one that left as the one failed.
  grep -q '^3 of 4 units flashed\.$' out.txt || fail "the count of flashed units"
  failed=$(sed -n 's/^FAILED: //p' out.txt)
  [ -n "$failed" ] || fail "the summary names no failed unit"
  case $failed in *", "*) fail "more units named failed than the one that left: $failed" ;; esac
  grep -F "  $failed: FAILED" out.txt | grep -q "port $leaving_port" ||
    fail "the failed unit's row does not name the unit on port $leaving_port"
else
  grep -aq '^Flashing Unit #' "$log" && fail "the utility overlapped without being asked to"
  # Each unit's outcome comes before the next unit's download (B: its first bank).
  order=$(grep -aE '^Downloading Bank 0|flashed$' "$log" | sed -E 's/^Downloading Bank 0.*/B/; s/.*flashed$/O/' | tr -d '\n')
  [ "$order" = BOBOBOBO ] || fail "not one after another: downloads (B) and outcomes (O) came as $order"
  [ "$overlapped_writes" -eq 0 ] || fail "$overlapped_writes writes reached a unit while another flashed from RAM"
fi
echo PASS
