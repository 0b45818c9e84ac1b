#!/usr/bin/env bash
# install_layout.sh BUILD_DIR SOURCE_DIR — `cmake --install` under a fresh
# prefix puts the programs in bin/, the udev rules in lib/udev/rules.d/, a
# compressed page for every man/*.1 in share/man/man1/, and the README and the
# changelog in share/doc/pressforge/.
set -euo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
expected=(bin/pressforge bin/pressforge-info lib/udev/rules.d/70-pressforge.rules
          share/doc/pressforge/README.md share/doc/pressforge/CHANGELOG.md)
for page in "$source"/man/*.1; do
  expected+=("share/man/man1/$(basename "$page").gz")
done
status=0
for file in "${expected[@]}"; do
  [ -f "$prefix/$file" ] || { echo "FAIL: no $file under the prefix"; status=1; }
done
for page in "$source"/man/*.1; do
  installed="$prefix/share/man/man1/$(basename "$page").gz"
  if [ -f "$installed" ] && ! gzip -dc "$installed" | cmp -s - "$page"; then
    echo "FAIL: $installed is not $page"; status=1
  fi
done
[ -x "$prefix/bin/pressforge" ] || { echo "FAIL: bin/pressforge is not a program"; status=1; }
(cd "$prefix" && find . -type f | sort)
exit $status
