#!/usr/bin/env bash
# fleet_over_com_ports.sh SIM FLEET_EXE WINE_DIR FIRST_COM
# pressforge-fleet.exe under wine with two COM ports mapped to ptys: a good FX
# printer on the first, a silent one on the second, and on the port after
# them a printer that belongs to no run. The good one must hold the image, the
# status and summary must name the silent port, and the third port must hear
# nothing although the silent port's search would go on to it.
set -u
sim=$(realpath "$1") fleet=$(realpath -m "$2") WINE_DIR=$3 first=$4
. "$(dirname "$0")/wine_env.sh"
wine_or_skip
[ -f "$fleet" ] || { echo "SKIP: $fleet is not built"; exit $SKIP; }
work=$(mktemp -d)
sim_pids=() links=()
cleanup() {
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; done
  for l in "${links[@]}"; do rm -f "$l"; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
{ printf '\266'; head -c $((8192 + 2 * 32768 - 1)) /dev/urandom; } >demo.BIN

start_sim() {  # COM number, then pressforge-sim options
  local n=$1 pty
  shift
  mkdir -p com$n
  "$sim" --generation fx --dump com$n/dump --report com$n/report.txt --idle-exit 120 "$@" >com$n/sim.out 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 50); do grep -q '^PTY ' com$n/sim.out 2>/dev/null && break; sleep 0.1; done
  pty=$(awk '/^PTY /{print $2}' com$n/sim.out)
  [ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty for COM$n"; exit 1; }
  links+=("$WINEPREFIX/dosdevices/com$n")
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/com$n"
}
good=$first silent=$((first + 1)) neighbour=$((first + 2))
start_sim $good
start_sim $silent --dialect silent
start_sim $neighbour --dialect silent

timeout 300 wine "$fleet" --serial $good,$silent --json result.json -- demo.BIN </dev/null >fleet.out 2>&1
status=$?
tr -d '\r' <fleet.out >fleet.txt
cat fleet.txt
for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
sim_pids=()

fail() { echo "FAIL: $*"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
grep -q "^FAILED: COM$silent\$" fleet.txt || fail "the summary does not name COM$silent"
grep -q '^1 of 2 units flashed\.$' fleet.txt || fail "the count of flashed units"
cat com$good/dump/boot.bin com$good/dump/bank-*.bin >flashed.bin
cmp -s flashed.bin demo.BIN || fail "COM$good does not hold the image"
grep -q 'Bytes from the host: 0$' com$neighbour/report.txt || fail "COM$neighbour heard the host"
[ -s pressforge-fleet-COM$good.log ] && [ -s pressforge-fleet-COM$silent.log ] || fail "a log is missing"
python3 -c "
import json, sys
r = json.load(open('result.json'))
assert [u['flashed'] for u in r['units']] == [True, False] and r['failed'] == ['COM$silent'], r
" || fail "the JSON result"
echo PASS
