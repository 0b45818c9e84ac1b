#!/usr/bin/env bash
# Installs udev/70-pressforge.rules as /etc/udev/rules.d/70-pressforge.rules,
# so that the user at the seat can open the USB units, when this machine has
# neither the package's rules (/usr/lib/udev/rules.d) nor this copy; a copy of
# an older checkout is brought up to date. Says what it installs before it
# does; does nothing on a machine without udev; says so when it lacks the right.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rules="$here/udev/70-pressforge.rules"
name=$(basename "$rules")
target=/etc/udev/rules.d/$name

[ -d /etc/udev/rules.d ] || exit 0
for packaged in /usr/lib/udev/rules.d/"$name" /lib/udev/rules.d/"$name"; do
  [ -e "$packaged" ] && exit 0
done
cmp -s "$rules" "$target" 2>/dev/null && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null || ! sudo -n true 2>/dev/null; then
    echo "USB access for this user needs: sudo install -m 644 udev/$name /etc/udev/rules.d/" >&2
    exit 0
  fi
  sudo="sudo -n"
fi
if [ -e "$target" ]; then
  echo "Updating $target from udev/$name (USB access for the user at the seat)"
else
  echo "Installing udev/$name as $target (USB access for the user at the seat)"
fi
$sudo install -m 644 "$rules" "$target"
# Only a running udev is told (a trigger elsewhere would reach whatever listens behind /sys).
if [ -S /run/udev/control ] && command -v udevadm >/dev/null; then
  $sudo udevadm control --reload 2>/dev/null || true
  $sudo udevadm trigger --subsystem-match=usb 2>/dev/null || true
fi
