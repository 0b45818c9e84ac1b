#!/usr/bin/env bash
# Installs udev/70-pressforge.rules where this machine's udev reads rules, when
# it is not there yet or differs, so the user at the seat can open the USB
# units. Does nothing on a machine without udev; says so when it lacks the right.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rules="$here/udev/70-pressforge.rules"
target=/etc/udev/rules.d/70-pressforge.rules

[ -d /etc/udev/rules.d ] || exit 0
cmp -s "$rules" "$target" 2>/dev/null && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
    echo "USB access for this user needs: sudo install -m 644 udev/70-pressforge.rules /etc/udev/rules.d/" >&2
    exit 0
  fi
  sudo="sudo -n"
fi
$sudo install -m 644 "$rules" "$target"
echo "Installed $target"
if command -v udevadm >/dev/null; then
  $sudo udevadm control --reload 2>/dev/null || true
  $sudo udevadm trigger --subsystem-match=usb 2>/dev/null || true
fi
