#!/usr/bin/env bash
# check_deb.sh DEB — installs the package on this machine (root, or sudo
# without a password), checks what it holds and what it runs, has lintian find
# no errors in it, and removes it again. Every manual page of the checkout
# names a program the package installs beside its page.
set -euo pipefail
deb=$(realpath "$1")
checkout=$(cd "$(dirname "$0")/../.." && pwd)
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "SKIP: installing a package needs root or sudo without a password"; exit 77; }
  sudo="sudo -n"
fi
package=$(dpkg-deb -f "$deb" Package)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIP: $package is installed on this machine already; the check would remove it"; exit 77
fi

status=0
fail() { echo "FAIL: $*"; status=1; }

# Other installs may hold dpkg's lock for a while (as apt-get's DPkg::Lock::Timeout waits).
dpkg_with_lock() {
  local tries=120
  until $sudo dpkg "$@" 2>dpkg.err; do
    grep -q 'lock' dpkg.err && [ $((tries -= 1)) -gt 0 ] || { cat dpkg.err; return 1; }
    sleep 5
  done
  cat dpkg.err
}
work=$(mktemp -d)
cd "$work"
trap 'dpkg_with_lock --purge "$package" >/dev/null || true; cd /; rm -rf "$work"' EXIT

echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian finds errors"

echo "== dpkg -i"
dpkg_with_lock -i "$deb" || { fail "dpkg -i"; exit 1; }
dpkg-query -W -f='${Depends}\n' "$package" | tee depends.txt
grep -q 'libusb-1\.0-0' depends.txt || fail "no dependency on libusb's runtime package"

echo "== dpkg -L"
dpkg -L "$package" | tee files.txt
expected=(/usr/lib/udev/rules.d/70-pressforge.rules /usr/share/doc/pressforge/README.md
          /usr/share/doc/pressforge/CHANGELOG.md /usr/share/doc/pressforge/copyright)
for page in "$checkout"/man/*.1; do
  program=$(basename "$page" .1)
  expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
for file in "${expected[@]}"; do
  grep -qxF "$file" files.txt || fail "the package lacks $file"
  [ -e "$file" ] || fail "$file is not on the system"
done
cmp -s "$checkout/udev/70-pressforge.rules" /usr/lib/udev/rules.d/70-pressforge.rules || fail "the rules differ"

echo "== pressforge -? from PATH"
[ "$(command -v pressforge)" = /usr/bin/pressforge ] || fail "pressforge on PATH is $(command -v pressforge)"
mkdir run
set +e
(cd run && pressforge '-?' </dev/null >../usage.txt 2>&1)
got=$?
set -e
cat usage.txt
[ "$got" = 0 ] || fail "pressforge -? ended with status $got"
grep -qF 'Syntax: Pressforge.exe [-Px]' usage.txt || fail "pressforge -? printed no usage"
[ -z "$(ls -A run)" ] || fail "pressforge -? wrote into the working directory: $(ls -A run)"
MANWIDTH=80 man --warnings pressforge 2>man.err | head -5
[ ! -s man.err ] || { cat man.err; fail "man pressforge warns"; }

echo "== dpkg --purge"
dpkg_with_lock --purge "$package" || fail "dpkg --purge"
for file in "${expected[@]}"; do
  [ ! -e "$file" ] || fail "$file stays after the removal"
done
trap 'cd /; rm -rf "$work"' EXIT
[ $status = 0 ] && echo PASS
exit $status
