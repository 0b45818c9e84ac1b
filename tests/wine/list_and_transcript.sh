#!/usr/bin/env bash
# list_and_transcript.sh WINE_DIR EXE_DIR SIM COM_NUMBER
# Under wine: pressforge-list.exe shows a COM port mapped to a pty as one this
# user may open; Pressforge.exe writes its transcript to the next free name
# with a Windows header, ends a failed run with a next step, and writes the
# result file.
set -u
WINE_DIR=$1 EXE_DIR=$2 sim=$(realpath "$3") com=$4
. "$(dirname "$0")/wine_env.sh"
wine_or_skip
list=$EXE_DIR/pressforge-list.exe exe=$EXE_DIR/Pressforge.exe
[ -f "$exe" ] || { echo "SKIP: $exe is not built"; exit $SKIP; }
exe_or_skip_then_enter_work_dir "$list"
sim_pid=
com_link="$WINEPREFIX/dosdevices/com$com"
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -f "$com_link"; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; for f in list.lf err.lf trace-2.lf result-2.json; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }

"$sim" --generation fx --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || fail "pressforge-sim gave no pty"
ln -sfn "$pty" "$com_link"

timeout 60 wine "$list" </dev/null >list.txt 2>&1 || fail "pressforge-list.exe failed"
tr -d '\r' <list.txt >list.lf
cat list.lf
grep -A1 "^  COM$com " list.lf | grep -q '^    may open$' || fail "COM$com is not listed as one that may open"
timeout 60 wine "$list" --version </dev/null | tr -d '\r' | grep -q '^pressforge-list ' || fail "--version"
timeout 60 wine "$list" --json </dev/null | tr -d '\r' | grep -q "\"port\": \"COM$com\"" || fail "--json"

# A run that finds nothing (-P0 skips the serial search): status 1, its transcript beside a taken name.
echo "the operator's" >trace.txt
echo "the operator's" >result.json
PRESSFORGE_TRACE=trace.txt PRESSFORGE_REPORT=result.json timeout 60 wine "$exe" -P0 -K </dev/null >out.txt 2>err.txt
status=$?
tr -d '\r' <err.txt >err.lf
tr -d '\r' <trace-2.txt >trace-2.lf 2>/dev/null
[ "$status" -eq 1 ] || fail "status $status, not 1"
[ "$(cat trace.txt)" = "the operator's" ] && [ "$(cat result.json)" = "the operator's" ] || fail "a taken file was touched"
grep -q '^Trace file trace.txt exists already: the transcript goes to trace-2.txt$' err.lf || fail "the next free name"
tail -n 1 err.lf | grep -q '^Next step: ' || fail "no next step"
grep -q '^# arguments: -P0 -K$' trace-2.lf || fail "the header's arguments"
grep -q '^# platform: Windows' trace-2.lf || fail "the header's platform"
tail -n 1 trace-2.lf | grep -q 'run failed with status 1' || fail "the transcript's end"
grep -q '"code": "no-unit-found"' result-2.json || fail "the result file"
echo PASS
