#!/usr/bin/env bash
# fleet_interrupted.sh SIM FLEET
# Ctrl-C to pressforge-fleet while its unit is in the middle of a bank: the
# run of the unit gets it once, ends after its exchange saying that the unit
# stays in download mode, and the fleet ends soon after with status 1, naming it.
set -u
sim=$(realpath "$1") fleet=$(realpath "$2")
work=$(mktemp -d)
sim_pid= fleet_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$fleet_pid" ] && kill -KILL "$fleet_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
{ printf '\266'; head -c $((8192 + 2 * 32768 - 1)) /dev/urandom; } >demo.BIN
"$sim" --generation fx --mode download --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
export PRESSFORGE_COM1=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$PRESSFORGE_COM1" ] || { echo "FAIL: pressforge-sim gave no pty"; exit 1; }

fail() { echo "FAIL: $*"; cat fleet.out; exit 1; }
"$fleet" --serial 1 -- demo.BIN </dev/null >fleet.out 2>&1 &
fleet_pid=$!
for _ in $(seq 600); do grep -q 'downloading bank 1' fleet.out && break; sleep 0.1; done
grep -q 'downloading bank 1' fleet.out || fail "the unit never began its first bank"
kill -INT "$fleet_pid"
for _ in $(seq 300); do kill -0 "$fleet_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$fleet_pid" 2>/dev/null && fail "the fleet did not end within 30 s of Ctrl-C"
wait "$fleet_pid"
status=$?
fleet_pid=
cat fleet.out
[ $status -eq 1 ] || fail "exit status $status, not 1"
grep -q '^FAILED: COM1$' fleet.out || fail "the summary does not name COM1"
grep -q 'interrupted, every unit ends after its exchange' fleet.out || fail "no word of the interruption"
grep -q 'interrupted: the unit is in download mode, flash it again' pressforge-fleet-COM1.log ||
  fail "the unit's run did not say it left the unit in download mode"
echo PASS
