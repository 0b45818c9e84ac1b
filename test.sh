#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors
# (the utility, the simulator, tests, benchmarks, and Pressforge.exe for
# 32-bit Windows) and runs every CTest test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh test
jobs=$(nproc)

cmake -S . -B build -DPRESSFORGE_WERROR=ON -DPRESSFORGE_TESTS=ON
cmake --build build -j"$jobs"

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DPRESSFORGE_WERROR=ON
cmake --build build-win32 -j"$jobs"

ctest --test-dir build --output-on-failure -j"$jobs"
