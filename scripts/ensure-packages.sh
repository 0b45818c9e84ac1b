#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, only those that are missing.
#   scripts/ensure-packages.sh run    build and run the utility
#   scripts/ensure-packages.sh usb    also umockdev, for the USB demo (./run.sh demo usb)
#   scripts/ensure-packages.sh test   also the tests, benchmarks and the Windows build
#   scripts/ensure-packages.sh fuzz   clang with libFuzzer, for the fuzz targets (fuzz/CMakeLists.txt)
#   scripts/ensure-packages.sh deb    the Debian package and its checks (scripts/package-deb.sh)
#   scripts/ensure-packages.sh windows  the Windows zip (scripts/package-windows.sh)
set -euo pipefail

run_packages=(g++ cmake make pkg-config libusb-1.0-0-dev)
deb_packages=("${run_packages[@]}" dpkg-dev fakeroot lintian groff man-db)
windows_packages=(cmake make g++-mingw-w64-i686 zip unzip)
test_packages=("${deb_packages[@]}" "${windows_packages[@]}" googletest libgtest-dev libgmock-dev libbenchmark-dev
               libssl-dev zlib1g-dev wine wine32:i386 umockdev libumockdev-dev)
usb_packages=("${run_packages[@]}" umockdev libumockdev-dev)
fuzz_packages=("${run_packages[@]}" clang libclang-rt-14-dev)

case "${1:-run}" in
  run) wanted=("${run_packages[@]}") ;;
  usb) wanted=("${usb_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
  deb) wanted=("${deb_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *) echo "usage: $0 run|usb|test|fuzz|deb|windows" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32 is a 32-bit package: its architecture must be known before the update.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
