#!/usr/bin/env bash
# flash_over_pty.sh fx|dsp SIM PROGRAM [wine WINE_DIR COM_NUMBER]
# Serves a simulated printer on a pty with pressforge-sim, flashes a small
# image into it with the real utility (the Linux binary, or Pressforge.exe
# under wine with the COM port mapped to the pty), and checks the exit status
# and that the printer's memory afterwards equals the image.
set -u
generation=$1 sim=$(realpath "$2") program=$(realpath -m "$3") runner=${4:-native}
SKIP=77
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  [ -n "${com_link:-}" ] && rm -f "$com_link"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# The image: FX is an 8 KB boot and 32 KB banks, first byte 0xB6; DSP 64 KB banks.
# With IMAGE_SEED set the bytes are the same on every run (for comparing transcripts).
image_bytes() {
  if [ -n "${IMAGE_SEED:-}" ]; then
    LC_ALL=C awk -v n="$1" -v seed="$IMAGE_SEED" 'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'
  else
    head -c "$1" /dev/urandom
  fi
}
if [ "$generation" = fx ]; then
  { printf '\266'; image_bytes $((8192 + 2 * 32768 - 1)); } >demo.BIN
else
  { printf '\001'; image_bytes $((2 * 65536 - 1)); } >demo.BIN
fi

if [ "$runner" = wine ]; then
  WINE_DIR=$5 com=$6
  . "$(dirname "$0")/../wine/wine_env.sh"
  wine_or_skip
  [ -f "$program" ] || { echo "SKIP: $program is not built"; exit $SKIP; }
fi

# The host is quiet for up to 12 s while a unit restarts, and longer while a DSP flashes.
"$sim" --generation "$generation" --dump dump --report report.txt --idle-exit 60 >sim.out 2>&1 &
sim_pid=$!
for _ in $(seq 50); do grep -q '^PTY ' sim.out 2>/dev/null && break; sleep 0.1; done
pty=$(awk '/^PTY /{print $2}' sim.out)
[ -n "$pty" ] || { echo "FAIL: pressforge-sim gave no pty"; cat sim.out; exit 1; }

if [ "$runner" = wine ]; then
  com_link="$WINEPREFIX/dosdevices/com$com"
  ln -sfn "$pty" "$com_link"
  # -P<n> starts the search at port n - 1, so -P<com + 1> starts it at the mapped port.
  PRESSFORGE_TRACE=wire.txt timeout 300 wine "$program" -P$((com + 1)) -K demo.BIN </dev/null >host.out 2>&1
else
  PRESSFORGE_TRACE=wire.txt PRESSFORGE_COM1=$pty timeout 300 "$program" -P1 -K demo.BIN </dev/null >host.out 2>&1
fi
status=$?
[ -n "${TRANSCRIPT:-}" ] && cp host.out "$TRANSCRIPT"
tr '\r' '\n' <host.out | tr -s '\n'
kill "$sim_pid"
wait "$sim_pid"
sim_pid=
cat sim.out

[ "$status" -eq 0 ] || { echo "FAIL: exit status $status"; exit 1; }
if [ "$generation" = fx ]; then
  cat dump/boot.bin dump/bank-*.bin >flashed.bin
else
  cat dump/bank-*.bin >flashed.bin
fi
cmp flashed.bin demo.BIN || { echo "FAIL: the printer's memory differs from the image"; exit 1; }

# The wire transcript the run wrote, and pressforge-info beside the utility on the same image.
grep -q '| leave download mode$' wire.txt || { echo "FAIL: the transcript names no leave download mode"; cat wire.txt; exit 1; }
tail -n 1 wire.txt | grep -q '| run ends with status 0$' || { echo "FAIL: the transcript's end"; tail -n 3 wire.txt; exit 1; }
info=$(dirname "$program")/pressforge-info
if [ "$runner" = wine ]; then
  wine "$info.exe" demo.BIN </dev/null >info.out 2>&1
else
  "$info" demo.BIN </dev/null >info.out 2>&1
fi
[ $? -eq 0 ] || { echo "FAIL: pressforge-info"; cat info.out; exit 1; }
crc_lines() { tr -d '\r' <"$1" | grep '^CRC of image'; }
[ -n "$(crc_lines info.out)" ] && [ "$(crc_lines info.out)" = "$(crc_lines host.out)" ] ||
  { echo "FAIL: pressforge-info's CRC lines differ from the flash's"; cat info.out; exit 1; }
echo PASS
