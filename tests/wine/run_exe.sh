#!/usr/bin/env bash
# run_exe.sh WINE_DIR EXE EXPECTED_STATUS EXPECTED_TEXT STDIN_FILE [ARGS...]
# Runs Pressforge.exe under wine with standard input from STDIN_FILE and checks
# its exit status and that its output (CR LF line ends made LF) holds EXPECTED_TEXT.
set -u
WINE_DIR=$1 EXE=$2 EXPECTED_STATUS=$3 EXPECTED_TEXT=$4 STDIN_FILE=$5
shift 5
. "$(dirname "$0")/wine_env.sh"
wine_or_skip
exe_or_skip_then_enter_work_dir "$EXE"
timeout 60 wine "$EXE" "$@" <"$STDIN_FILE" >out.txt 2>err.txt
status=$?
tr -d '\r' <out.txt >out.lf
cat out.lf
if [ "$status" != "$EXPECTED_STATUS" ]; then
  echo "FAIL: exit status $status, expected $EXPECTED_STATUS"; cat err.txt; exit 1
fi
if ! grep -qF -- "$EXPECTED_TEXT" out.lf; then
  echo "FAIL: output lacks: $EXPECTED_TEXT"; exit 1
fi
echo "PASS"
