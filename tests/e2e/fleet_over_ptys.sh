#!/usr/bin/env bash
# fleet_over_ptys.sh SIM FLEET
# A fleet of four simulated FX printers on ptys, flashed at once by
# pressforge-fleet: COM1 is silent, COM3 stops answering in the middle of a
# bank, COM2 and COM4 are good. A fifth printer on COM5 belongs to no run.
# The two good ones must hold the image, the summary, the JSON result and the
# status must name COM1 and COM3, and no byte may reach a port that was not its
# run's: each run's transcript names its own port only, and COM5 hears nothing.
# Under root the exclusive use of a tty stops nobody, so this holds as root too.
set -u
sim=$(realpath "$1") fleet=$(realpath "$2")
work=$(mktemp -d)
sim_pids=()
cleanup() {
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

{ printf '\266'; head -c $((8192 + 2 * 32768 - 1)) /dev/urandom; } >demo.BIN

start_sim() {  # n, then pressforge-sim options: serves COMn
  local n=$1 pty
  shift
  mkdir -p com$n
  "$sim" --generation fx --dump com$n/dump --report com$n/report.txt --idle-exit 120 "$@" >com$n/sim.out 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 50); do grep -q '^PTY ' com$n/sim.out 2>/dev/null && break; sleep 0.1; done
  pty=$(awk '/^PTY /{print $2}' com$n/sim.out)
  [ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty for COM$n"; exit 1; }
  export PRESSFORGE_COM$n="$pty"
}
# The boot area takes 34 writes of 248 bytes: the 150th is inside the first bank.
start_sim 1 --dialect silent
start_sim 2
start_sim 3 --fault write:dies:150
start_sim 4
start_sim 5 --dialect silent
for n in $(seq 6 15); do export PRESSFORGE_COM$n=$work/no-such-port; done
# A log of an earlier run is kept as it is.
echo earlier >pressforge-fleet-COM2.log

timeout 300 "$fleet" --serial 1,2,3,4 --json result.json --trace -- demo.BIN </dev/null >fleet.out 2>&1
status=$?
cat fleet.out
for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
sim_pids=()

fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
grep -q '^FAILED: COM1, COM3$' fleet.out || fail "the summary does not name COM1 and COM3 as failed"
grep -q '^2 of 4 units flashed\.$' fleet.out || fail "the count of flashed units"
grep -Eq '^COM3 .*FAILED: ' fleet.out || fail "COM3's row has no failure"
grep -q '^COM3: downloading bank 1 of 2$' fleet.out || fail "COM3 was not seen in its first bank"
[ "$(cat pressforge-fleet-COM2.log)" = earlier ] || fail "an earlier log was written over"
for n in 2 4; do
  cat com$n/dump/boot.bin com$n/dump/bank-*.bin >flashed.bin
  cmp -s flashed.bin demo.BIN || fail "COM$n does not hold the image"
done
grep -q 'Bytes from the host: 0$' com5/report.txt || fail "COM5, no run's port, heard the host: $(cat com5/report.txt)"
for n in 1 2 3 4; do
  log=pressforge-fleet-COM$n.log trace=pressforge-fleet-COM$n.trace.txt
  [ $n -eq 2 ] && log=pressforge-fleet-COM2-2.log trace=pressforge-fleet-COM2-2.trace.txt
  [ -s "$log" ] || fail "no log $log"
  [ -s "$trace" ] || fail "no transcript $trace"
  # Every port it opened, sent to or heard from (the refused ones are only noted).
  ports=$(grep -E ' (->|<-) |\| open$' "$trace" | grep -o 'COM[0-9]*' | sort -u | tr '\n' ' ')
  [ "$ports" = "COM$n " ] || fail "the run of COM$n reached $ports"
done
python3 - <<'PY' || fail "the JSON result"
import json
r = json.load(open("result.json"))
flashed = {u["unit"]: u["flashed"] for u in r["units"]}
assert flashed == {"COM1": False, "COM2": True, "COM3": False, "COM4": True}, flashed
assert r["failed"] == ["COM1", "COM3"] and r["status"] == 1, r
assert r["units"][1]["log"] == "pressforge-fleet-COM2-2.log", r["units"][1]
# Each run's own result is merged in, and says what the fleet says.
assert [u["report"]["status"] for u in r["units"]] == [1, 0, 1, 0], r
PY
echo PASS
