#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors
# (the utility, the simulator, tests, benchmarks, and Pressforge.exe for
# 32-bit Windows) and runs every CTest test; builds the Debian package and the
# Windows zip and checks both; then the unit and flow tests once
# more under the address and undefined-behaviour sanitizers, and each fuzz
# target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh test
jobs=$(nproc)

cmake -S . -B build -DPRESSFORGE_WERROR=ON -DPRESSFORGE_TESTS=ON
cmake --build build -j"$jobs"

cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DPRESSFORGE_WERROR=ON
cmake --build build-win32 -j"$jobs"

ctest --test-dir build --output-on-failure -j"$jobs"

# The packages: the Debian one installed, checked and removed again (skipped
# without root), the Windows zip listed and its programs run under wine.
deb=$(scripts/package-deb.sh)
tests/packaging/check_deb.sh "$deb" || [ $? -eq 77 ]
zip=$(scripts/package-windows.sh)
tests/packaging/check_windows_zip.sh "$zip" build/wine

# A memory fault or undefined behaviour stops the test it happens in.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -DPRESSFORGE_WERROR=ON -DPRESSFORGE_TESTS=ON \
  "-DCMAKE_CXX_FLAGS=$sanitize" "-DCMAKE_EXE_LINKER_FLAGS=$sanitize"
cmake --build build-asan -j"$jobs" --target unit_tests flows_tests
UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build-asan --output-on-failure -j"$jobs" -L 'unit|flows'

scripts/ensure-packages.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DPRESSFORGE_FUZZ=ON -DPRESSFORGE_TESTS=OFF -DPRESSFORGE_WERROR=ON
cmake --build build-fuzz -j"$jobs" --target fuzz_targets
scripts/fuzz-smoke.sh build-fuzz/fuzz 5
