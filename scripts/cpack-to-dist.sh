#!/usr/bin/env bash
# cpack-to-dist.sh BUILD_DIR GENERATOR — builds the configured build and its
# package with CPack, moves the package into dist/ and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 generator=$2
cmake --build "$build" -j"${JOBS:-$(nproc)}" >&2
package=$(cd "$build" && cpack -G "$generator" | sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p')
[ -f "$package" ] || { echo "cpack made no package" >&2; exit 1; }
mkdir -p dist
mv -f "$package" dist/
echo "dist/$(basename "$package")"
