#!/usr/bin/env bash
# run_sh_usb_runs.sh LOOKS_ON_USB — run.sh installs the udev rules only for a
# run that looks on USB: a table of command lines and whether they do.
set -uo pipefail
looks_on_usb=$1
status=0
check() {
  local expected=$1; shift
  "$looks_on_usb" "$@"; local got=$?
  [ "$got" = "$expected" ] || { echo "FAIL: $* gives $got, expected $expected"; status=1; }
}
USB=0 NO_USB=1
check $USB
check $USB -K fw.BIN
check $USB -k -Z -D2 -I12345 fw.BIN
check $USB /K /home/op/fw.BIN
check $USB -P101 -K
check $USB -P2 '-P 0101'
check $NO_USB -P101 -P2
check $NO_USB -P1010
check $NO_USB '-?'
check $NO_USB '/?'
check $NO_USB -P2 -K fw.BIN
check $NO_USB -K /p0
check $NO_USB -K -Q fw.BIN
check $NO_USB -
check $NO_USB -K /1
exit $status
