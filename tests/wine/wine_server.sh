#!/usr/bin/env bash
# wine_server.sh start|stop WINE_DIR — the fixture of the wine test group.
set -u
WINE_DIR=$2
. "$(dirname "$0")/wine_env.sh"
wine_or_skip
mkdir -p "$WINE_DIR"
case $1 in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINE_DIR/wineboot.log" 2>&1 && wineserver -w || { echo "wineboot failed"; cat "$WINE_DIR/wineboot.log"; exit 1; }
    fi
    # One persistent server: later wine starts take ~0.04 s instead of ~0.7 s.
    wineserver -k 2>/dev/null
    setsid wineserver -p >"$WINE_DIR/wineserver.log" 2>&1 </dev/null &
    sleep 0.5
    exit 0 ;;
  stop)
    wineserver -k 2>/dev/null
    exit 0 ;;
esac
exit 2
