#!/usr/bin/env bash
# A whole flash without hardware: a simulated FX printer on a pty
# (pressforge-sim), a sample image, and the utility flashing it over "COM1".
set -euo pipefail
build=$1
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# A sample FX image: an 8 KB boot (first byte 0xB6 marks an FX image) and two 32 KB banks.
{ printf '\266'; head -c $((8192 + 2 * 32768 - 1)) /dev/urandom; } >demo.BIN

"$build/pressforge-sim" --generation fx --idle-exit 60 --report report.txt >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { cat sim.out >&2; echo "demo: pressforge-sim did not start" >&2; exit 1; }

echo "== A simulated FX printer is on $pty, mapped to COM1 (PRESSFORGE_COM1)."
echo "== Running: pressforge -P1 -K demo.BIN   (about 45 seconds: the printer restarts into its loader)"
echo
status=0
PRESSFORGE_COM1=$pty "$build/pressforge" -P1 -K demo.BIN </dev/null || status=$?
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
echo
echo "== pressforge ended with status $status. The simulated printer now holds:"
cat report.txt
exit $status
