#!/usr/bin/env bash
# Builds the utility when needed (installing first the packages the build
# lacks) and runs it with the given arguments in the current directory (where
# the image files are). A run that looks on USB gets the udev rules installed
# first when this machine has none; nothing else touches the system.
# "./run.sh demo" flashes a simulated printer instead (an image file named demo: ./run.sh ./demo);
# "./run.sh demo usb" does it over an emulated USB bus (umockdev).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$here/build/pressforge" ] || [ ! -x "$here/build/pressforge-sim" ] || [ -n "$(find "$here/src" "$here/CMakeLists.txt" -newer "$here/build/pressforge" -print -quit)" ]; then
  "$here/scripts/ensure-packages.sh" run >&2
  # A fresh build needs no test libraries; one that test.sh configured is reused as it is.
  [ -f "$here/build/CMakeCache.txt" ] || cmake -S "$here" -B "$here/build" -DPRESSFORGE_TESTS=OFF >/dev/null
  cmake --build "$here/build" -j"$(nproc)" --target pressforge pressforge-info pressforge-sim >/dev/null
fi
if [ "$#" -eq 2 ] && [ "$1" = demo ] && [ "$2" = usb ]; then
  "$here/scripts/ensure-packages.sh" usb >&2
  # umockdev may have come just now: configure again so the USB simulator is built.
  if [ -f "$here/build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$here/build" >/dev/null
  else
    cmake -S "$here" -B "$here/build" -DPRESSFORGE_TESTS=OFF >/dev/null
  fi
  cmake --build "$here/build" -j"$(nproc)" --target pressforge pressforge-usb-sim >/dev/null
  exec "$here/scripts/demo-usb.sh" "$here/build"
fi
if [ "$#" -eq 1 ] && [ "$1" = demo ]; then
  exec "$here/scripts/demo.sh" "$here/build"
fi
if "$here/scripts/looks-on-usb.sh" "$@"; then
  "$here/scripts/install-udev-rules.sh" >&2
fi
exec "$here/build/pressforge" "$@"
