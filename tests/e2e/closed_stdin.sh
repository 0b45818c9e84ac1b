#!/usr/bin/env bash
# closed_stdin.sh SIM PROGRAM
# Runs the real utility with standard input closed against a simulated printer
# behind a modem number (-M), whose connection wait reads a key. The serial port
# must never become descriptor 0, where the key wait's terminal calls would read
# and flush the line: while the run lasts, descriptor 0 is watched.
set -u
sim=$(realpath "$1") program=$(realpath "$2")
work=$(mktemp -d)
sim_pid= host_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

"$sim" --generation fx --idle-exit 30 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty"; cat sim.out; exit 1; }

# Only COM1 exists; the ports after it are names that cannot open.
for n in $(seq 2 15); do export PRESSFORGE_COM$n=$work/no-such-port; done
PRESSFORGE_COM1=$pty "$program" -P1 -S9600 -M5 <&- >host.out 2>&1 &
host_pid=$!
deadline=$((SECONDS + 60))
console_was_port=
while kill -0 "$host_pid" 2>/dev/null; do
  [ "$(readlink "/proc/$host_pid/fd/0" 2>/dev/null)" = "$(realpath "$pty")" ] && console_was_port=yes
  [ $SECONDS -lt $deadline ] || { kill "$host_pid"; echo "FAIL: the run did not end"; }
  sleep 0.05
done
wait "$host_pid"
status=$?
host_pid=
tr '\r' '\n' <host.out | tr -s '\n'
[ -z "$console_was_port" ] || { echo "FAIL: the serial port was opened as descriptor 0"; exit 1; }
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
grep -q "Found ZMD-3.10X in COM1 at 9600 baud" host.out || { echo "FAIL: the printer was not found"; exit 1; }
echo PASS
