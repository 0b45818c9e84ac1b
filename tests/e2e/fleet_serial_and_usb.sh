#!/usr/bin/env bash
# fleet_serial_and_usb.sh SIM USB_SIM FLEET
# pressforge-fleet with a DSP printer on COM1 (a pty) and a DSP printer on an
# emulated USB bus (umockdev) at once: both hold the image afterwards, and the
# USB unit's run, held to USB, never opens COM1 (its serial search would try it).
set -u
sim=$(realpath "$1") usb_sim=$(realpath "$2") fleet=$(realpath "$3")
command -v umockdev-wrapper >/dev/null || { echo "SKIP: umockdev is not installed"; exit 77; }
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
{ printf '\074'; head -c $((2 * 65536 - 1)) /dev/urandom; } >demo.BIN
"$sim" --generation dsp --dump dump --report report.txt --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty"; exit 1; }
# A name outside /dev, which the emulated bus takes over for its own devices.
ln -s "$pty" com1
export PRESSFORGE_COM1=$work/com1
for n in $(seq 2 15); do export PRESSFORGE_COM$n=$work/no-such-port; done

fail() { echo "FAIL: $*"; exit 1; }
timeout 300 umockdev-wrapper "$usb_sim" --unit dsp demo.BIN -- "$fleet" --serial 1 --usb --trace -- demo.BIN \
  </dev/null >fleet.out 2>&1
status=$?
kill "$sim_pid"
wait "$sim_pid"
sim_pid=
cat fleet.out
[ $status -eq 0 ] || fail "exit status $status"
grep -q '^2 of 2 units flashed\.$' fleet.out || fail "the count of flashed units"
grep -q 'the unit holds the image' fleet.out || fail "the USB unit does not hold the image"
cat dump/bank-*.bin >flashed.bin
cmp -s flashed.bin demo.BIN || fail "the printer on COM1 does not hold the image"
grep -E ' (->|<-) |\| open$' pressforge-fleet-USB.trace.txt | grep -q 'COM' && fail "the USB run used a serial port"
grep -q 'COM1.*| open$' pressforge-fleet-COM1.trace.txt || fail "the COM1 run did not open COM1"
echo PASS
