#!/usr/bin/env bash
# run_flow.sh WINE_DIR USB_FLOWS_EXE CASE [--ctrl-c]
# Runs one USB flow of the Windows test program under wine in a fresh folder
# and passes on its status. With --ctrl-c it sends SIGINT (a Ctrl-C for a
# console program under wine) once the program says it is inside a bank.
set -u
WINE_DIR=$1 EXE=$2 CASE=$3 CTRL_C=${4:-}
. "$(dirname "$0")/../wine/wine_env.sh"
wine_or_skip
exe_or_skip_then_enter_work_dir "$EXE"
timeout 240 wine "$EXE" "$CASE" </dev/null >stdout.txt 2>err.txt &
runner=$!
if [ "$CTRL_C" = "--ctrl-c" ]; then
  # timeout runs wine as its child: the signal goes to the Windows program itself.
  for _ in $(seq 600); do
    [ -f send-ctrl-c ] && break
    sleep 0.1
  done
  program=$(pgrep -P "$runner" | head -n 1)
  if [ -f send-ctrl-c ] && [ -n "$program" ]; then
    kill -INT "$program"
  else
    echo "the program never reached the bank"
  fi
fi
wait "$runner"
status=$?
cat err.txt
exit $status
