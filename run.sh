#!/usr/bin/env bash
# Installs what the utility needs, builds it when needed, and runs it with the
# given arguments in the current directory (where the image files are).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/ensure-packages.sh" run >&2
if [ ! -x "$here/build/pressforge" ] || [ -n "$(find "$here/src" "$here/CMakeLists.txt" -newer "$here/build/pressforge" -print -quit)" ]; then
  # A fresh build needs no test libraries; one that test.sh configured is reused as it is.
  [ -f "$here/build/CMakeCache.txt" ] || cmake -S "$here" -B "$here/build" -DPRESSFORGE_TESTS=OFF >/dev/null
  cmake --build "$here/build" -j"$(nproc)" --target pressforge >/dev/null
fi
exec "$here/build/pressforge" "$@"
