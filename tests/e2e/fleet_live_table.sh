#!/usr/bin/env bash
# fleet_live_table.sh FLEET
# On a terminal (script(1) gives it a pty 60 columns wide) pressforge-fleet
# draws its table and redraws it in place, each row cut to the width so that
# none wraps and throws the redraw off, and writes no line per change.
set -u
fleet=$(realpath "$1")
command -v script >/dev/null || { echo "SKIP: no script(1)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
{ printf '\266'; head -c 9000 /dev/urandom; } >x.BIN
for n in $(seq 1 15); do export PRESSFORGE_COM$n=$work/no-such-port-$n; done
TERM=xterm script -qec "stty cols 60; '$fleet' --serial 1,2 -- -S2400 x.BIN" /dev/null </dev/null >screen.txt 2>&1
status=$?
cat -v screen.txt
fail() { echo "FAIL: $*"; exit 1; }
[ $status -eq 1 ] || fail "exit status $status, not 1"
esc=$(printf '\033')
grep -q "${esc}\[3A" screen.txt || fail "the table was not redrawn in place"
grep -q "${esc}\[2KCOM2 " screen.txt || fail "no row for COM2"
tr -d '\r' <screen.txt | awk -v e="$esc" 'index($0, e "[2K") { sub(/^.*\[2K/, ""); if (length($0) > 59) bad = 1 } END { exit bad }' ||
  fail "a row is wider than the terminal"
grep -q '^COM1: ' screen.txt && fail "a line per change on a terminal"
grep -q '^FAILED: COM1, COM2' screen.txt || fail "the closing line"
echo PASS
