#!/usr/bin/env bash
# fleet_every_port.sh SIM FLEET LIST
# pressforge-fleet --serial all over ptys: every port pressforge-list shows
# that may be opened gets a run. Two runs side by side, each in its own folder
# with its own PRESSFORGE_COM<n>:
# - COM1 and COM2 good printers, COM3 a pty whose peer stays silent, COM4
#   mapped to a path that is not there: the two are flashed, COM3 is "no
#   printer" and no failed unit, COM4 is skipped with one line, status 0;
# - COM3 and COM5 both silent: status 1, saying that no printer answered.
# Where the machine has serial ports of its own, the runs get a /dev without
# them (as root), else the test skips.
set -u
sim=$(realpath "$1") fleet=$(realpath "$2") list=$(realpath "$3")
for v in $(env | grep -o '^PRESSFORGE_[A-Z_0-9]*'); do unset "$v"; done
work=$(mktemp -d)
mkdir "$work/real-dev"
here() { "$@"; }
# As root, in a mount namespace of its own whose /dev holds only what the runs
# need and the ptys: the runs see no serial port of the machine's.
private_dev() {
  unshare -m --propagation private bash -c '
    real=$1
    shift
    mount --rbind /dev "$real" && mount -t tmpfs -o mode=755 none /dev || exit 1
    for n in null zero urandom; do touch /dev/$n && mount --bind "$real/$n" /dev/$n || exit 1; done
    mkdir /dev/pts && mount --bind "$real/pts" /dev/pts && ln -s /proc/self/fd /dev/fd || exit 1
    exec "$@"' private_dev "$work/real-dev" "$@"
}
no_port_of_its_own() {
  "$@" "$list" --json 2>/dev/null | python3 -c '
import json, sys
sys.exit(any(p["access"] == "may open" for p in json.load(sys.stdin)["serial"]))'
}
runner=here
if ! no_port_of_its_own here; then
  runner=private_dev
  [ "$(id -u)" -eq 0 ] && no_port_of_its_own private_dev ||
    { echo "SKIP: this machine has serial ports that --serial all would reach"; rm -rf "$work"; exit 77; }
fi
sim_pids=()
cleanup() {
  for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

start_sim() {  # folder, then pressforge-sim options; sets pty
  local dir=$1
  shift
  mkdir -p "$dir"
  "$sim" --generation fx --dump "$dir/dump" --idle-exit 120 "$@" >"$dir/sim.out" 2>&1 &
  sim_pids+=($!)
  for _ in $(seq 50); do grep -q '^PTY ' "$dir/sim.out" 2>/dev/null && break; sleep 0.1; done
  pty=$(awk '/^PTY /{print $2}' "$dir/sim.out")
  [ -n "$pty" ] || fail "pressforge-sim gave no pty in $dir"
}
mkdir "$work/some" "$work/none"
{ printf '\266'; head -c $((8192 + 32768 - 1)) /dev/urandom; } >"$work/some/demo.BIN"
cp "$work/some/demo.BIN" "$work/none/"
start_sim "$work/some/com1" && some1=$pty
start_sim "$work/some/com2" && some2=$pty
start_sim "$work/some/com3" --dialect silent && some3=$pty
start_sim "$work/none/com3" --dialect silent && none3=$pty
start_sim "$work/none/com5" --dialect silent && none5=$pty

(cd "$work/some" && PRESSFORGE_COM1=$some1 PRESSFORGE_COM2=$some2 PRESSFORGE_COM3=$some3 \
  PRESSFORGE_COM4=$work/no-such-port $runner timeout 300 "$fleet" --serial all --json result.json -- demo.BIN \
  </dev/null >fleet.out 2>fleet.err; echo $? >status) &
some_run=$!
(cd "$work/none" && PRESSFORGE_COM3=$none3 PRESSFORGE_COM5=$none5 \
  $runner timeout 300 "$fleet" --serial all -- demo.BIN </dev/null >fleet.out 2>fleet.err; echo $? >status) &
wait $some_run $!
# A simulator writes its memory dump as it ends.
for p in "${sim_pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
sim_pids=()
for d in some none; do echo "== $d"; cat "$work/$d/fleet.out" "$work/$d/fleet.err"; done

cd "$work/some"
[ "$(cat status)" -eq 0 ] || fail "two flashed and one port without a printer: status $(cat status), not 0"
grep -q '^2 of 2 units flashed\.$' fleet.out || fail "the count of flashed units"
grep -Eq '^COM3 .* no printer$' fleet.out || fail "COM3's row does not say no printer"
grep -q '^  COM3: no printer; log ' fleet.out || fail "the summary does not say COM3 has no printer"
grep -q 'FAILED' fleet.out && fail "a unit failed"
[ "$(grep -c 'COM4' fleet.err)" -eq 1 ] || fail "COM4 is not named once on standard error"
grep -q "skipped COM4 ($work/no-such-port): not there" fleet.err || fail "COM4's line"
grep -q 'COM4' fleet.out && fail "COM4 got a run"
for n in 1 2; do
  cat com$n/dump/boot.bin com$n/dump/bank-*.bin >flashed.bin
  cmp -s flashed.bin demo.BIN || fail "COM$n does not hold the image"
done
python3 - <<'PY' || fail "the JSON result"
import json
r = json.load(open("result.json"))
assert [(u["unit"], u["outcome"]) for u in r["units"]] == [
    ("COM1", "flashed"), ("COM2", "flashed"), ("COM3", "no printer")], r["units"]
assert r["failed"] == [] and r["status"] == 0, r
PY

cd "$work/none"
[ "$(cat status)" -eq 1 ] || fail "no printer anywhere: status $(cat status), not 1"
grep -q '^No printer answered on any of the listed ports: COM3, COM5$' fleet.out ||
  fail "no line saying that no printer answered"
grep -q '^0 of 0 units flashed\.$' fleet.out || fail "the count of units"
echo PASS
