#!/usr/bin/env bash
# port_refused_as_plain_user.sh SIM PROGRAM LIST
# A port that is there but not this user's: as a throwaway plain user the
# utility says once on standard error why COM2 does not open and what fixes it,
# the transcript carries the reason, the run ends with status 1 and a next
# step; pressforge-list tells refused from busy. Needs root (to make the user).
set -u
sim=$(realpath "$1") program=$(realpath "$2") list=$(realpath "$3")
SKIP=77
[ "$(id -u)" -eq 0 ] || { echo "SKIP: making a throwaway plain user needs root"; exit $SKIP; }
command -v useradd >/dev/null || { echo "SKIP: no useradd"; exit $SKIP; }
user=pfe2e$$
work=$(mktemp -d)
# The programs go where the user may run them: the checkout may lie in a folder only root can enter.
bin=$(mktemp -d)
chmod 755 "$bin"
install -m 755 "$program" "$list" "$bin/"
program=$bin/$(basename "$program") list=$bin/$(basename "$list")
sim_pid= holder_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  userdel "$user" 2>/dev/null
  rm -rf "$work" "$bin"
}
trap cleanup EXIT
useradd -M -d "$work" -s /bin/sh "$user" || { echo "SKIP: useradd refused"; exit $SKIP; }
chmod 755 "$work"
cd "$work"
printf '\266' >demo.BIN && head -c $((8192 + 32768 - 1)) /dev/zero >>demo.BIN
chown "$user" "$work" demo.BIN

"$sim" --generation fx --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty"; cat sim.out; exit 1; }
chmod 600 "$pty"
fail() { echo "FAIL: $*"; for f in err.txt out.txt trace.txt list.txt; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
as_user() { su "$user" -s /bin/sh -c "cd '$work' && $*"; }

# -P3 starts the search at COM2, the pty; the ports above it are not there and stay unmentioned.
as_user "PRESSFORGE_COM2=$pty PRESSFORGE_TRACE=trace.txt timeout 60 '$program' -P3 -K demo.BIN </dev/null >out.txt 2>err.txt"
status=$?
[ "$status" -eq 1 ] || fail "status $status, not 1"
[ "$(grep -c 'does not open' err.txt)" -eq 1 ] || fail "not one refusal line"
grep -q "^COM2 ($pty) does not open: Permission denied; .*run as root\$" err.txt || fail "the refusal line"
tail -n 1 err.txt | grep -q '^Next step: .*run the same command again\.$' || fail "the next step"
grep -q "COM2 .*does not open ($pty): Permission denied" trace.txt || fail "the transcript's reason"
grep -q "Didn't find any Corvanta Products!" out.txt || fail "standard output"

as_user "PRESSFORGE_COM2=$pty '$list' >list.txt 2>&1" || fail "pressforge-list failed"
grep -A1 "^  COM2  $pty" list.txt | grep -q 'permission refused (Permission denied)' || fail "list: refused"

# Open to the user but held exclusively by another program: busy, not refused.
chmod 666 "$pty"
python3 -c "
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print('held', flush=True)
time.sleep(60)" "$pty" >holder.out &
holder_pid=$!
for _ in $(seq 50); do grep -q held holder.out 2>/dev/null && break; sleep 0.1; done
as_user "PRESSFORGE_COM2=$pty '$list' >list.txt 2>&1" || fail "pressforge-list failed"
grep -A1 "^  COM2  $pty" list.txt | grep -q '^    busy' || fail "list: busy"
as_user "PRESSFORGE_COM2=$pty timeout 60 '$program' -P3 -K demo.BIN </dev/null >out.txt 2>err.txt"
grep -q "^COM2 ($pty) does not open: Device or resource busy; another program holds the port" err.txt || fail "busy line"
echo "PASS"
