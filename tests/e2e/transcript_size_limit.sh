#!/usr/bin/env bash
# transcript_size_limit.sh SIM PROGRAM
# A file size limit cuts the transcript, never the run: the flash ends with
# status 0 and the image in the printer, standard error says once that the
# transcript stops, and the result file is whole.
set -u
sim=$(realpath "$1") program=$(realpath "$2")
LIMIT_BLOCKS=4  # of 1024 bytes: the header and the search fit, the flash does not
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
{ printf '\266'; head -c $((8192 + 32768 - 1)) /dev/urandom; } >demo.BIN
"$sim" --generation fx --dump dump --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty"; cat sim.out; exit 1; }
fail() { echo "FAIL: $*"; cat err.txt; tr '\r' '\n' <out.txt | tail -n 20; exit 1; }

(ulimit -f $LIMIT_BLOCKS && PRESSFORGE_TRACE=trace.txt PRESSFORGE_REPORT=result.json PRESSFORGE_COM1=$pty \
  timeout 300 "$program" -P1 -K demo.BIN </dev/null >out.txt 2>err.txt)
status=$?
kill "$sim_pid"; wait "$sim_pid"; sim_pid=
[ "$status" -eq 0 ] || fail "status $status, not 0"
[ "$(grep -c 'the transcript stops there' err.txt)" -eq 1 ] || fail "not one line about the transcript"
grep -q '^Trace file trace.txt cannot be written (File too large): the transcript stops there$' err.txt || fail "the line"
[ "$(stat -c %s trace.txt)" -le $((LIMIT_BLOCKS * 1024)) ] || fail "the transcript grew past the limit"
cat dump/boot.bin dump/bank-*.bin | cmp - demo.BIN || fail "the printer's memory differs from the image"
grep -q '"outcome": "done"' result.json || { cat result.json; fail "the result file"; }
echo "PASS"
