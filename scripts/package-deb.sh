#!/usr/bin/env bash
# Builds dist/pressforge_<version>_<arch>.deb: a Release build of the programs
# installed under /usr by CPack with the udev rules, the manual pages and the
# documents (cmake/install.cmake); its dependencies are read from the programs.
# Prints the package's path last. Build folder: build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh deb >&2
build=build-deb
# Built with Debian's hardening flags, as its own packages are. Warnings stay
# warnings: test.sh builds with them as errors, and a new compiler's warning
# must not stop a package.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DPRESSFORGE_TESTS=OFF -DPRESSFORGE_WERROR=OFF \
  "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >&2
exec scripts/cpack-to-dist.sh "$build" DEB
