#!/usr/bin/env bash
# A whole USB flash without hardware: the utility, looking on USB by itself
# (no -P), against a simulated run-time DSP printer behind an emulated USB
# bus (umockdev). The utility switches the printer into download mode, the
# printer restarts and comes back under its download identity, the utility
# flashes the image, and the printer restarts into its firmware again.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A sample DSP image: two 64 KB banks (the first byte is none an FX controller has).
{ printf '\074'; head -c $((2 * 65536 - 1)) /dev/urandom; } >demo.BIN

echo "== A simulated KESTRAVO DSP printer (USB 0F0F/1001, running its firmware) is on an emulated USB bus."
echo "== Running: pressforge -K demo.BIN   (about 25 seconds: the utility waits for the printer to restart)"
echo
umockdev-wrapper "$build/pressforge-usb-sim" --unit dsp demo.BIN -- "$build/pressforge" -K demo.BIN </dev/null
