#!/usr/bin/env bash
# Builds dist/pressforge-<version>-windows.zip for Windows operators: the
# 32-bit programs (Pressforge.exe and its companions, linked statically), a
# README with CR LF line ends and the changelog, from the cross build in
# build-win32/ (cmake/install.cmake says what goes in). Prints the zip's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh windows >&2
build=build-win32
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DPRESSFORGE_WERROR=ON >&2
exec scripts/cpack-to-dist.sh "$build" ZIP
