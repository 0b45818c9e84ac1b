#!/usr/bin/env bash
# same_console_text.sh SIM LINUX_PROGRAM WINDOWS_EXE WINE_DIR COM_NUMBER
# Flashes the same FX image with the Linux binary over a pty and with
# Pressforge.exe under wine, and checks that both printed the same text apart
# from line ends, the port name and the 64-bit note.
set -u
sim=$1 linux=$2 exe=$3 wine_dir=$4 com=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export IMAGE_SEED=7
# Both flashes at once, each against its own simulated printer.
TRANSCRIPT=$work/linux.txt "$here/../e2e/flash_over_pty.sh" fx "$sim" "$linux" >"$work/linux.log" 2>&1 &
linux_pid=$!
TRANSCRIPT=$work/wine.txt "$here/../e2e/flash_over_pty.sh" fx "$sim" "$exe" wine "$wine_dir" "$com" >"$work/wine.log" 2>&1
status=$?
wait "$linux_pid" || { cat "$work/linux.log"; echo "FAIL: the Linux flash failed"; exit 1; }
[ $status -eq 77 ] && { cat "$work/wine.log"; exit 77; }
[ $status -eq 0 ] || { cat "$work/wine.log"; echo "FAIL: the flash under wine failed"; exit 1; }
normalise() { tr -d '\r' <"$1" | sed -e 's/COM[0-9][0-9]*/COMn/g' -e '/^Detected a 64 bit OS/d'; }
if ! diff <(normalise "$work/linux.txt") <(normalise "$work/wine.txt"); then
  echo "FAIL: the console text differs (< Linux, > wine)"; exit 1
fi
echo PASS
