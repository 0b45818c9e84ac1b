#!/usr/bin/env bash
# program_version.sh VERSION PROGRAM... — each program's --version shows the build's version.
set -uo pipefail
version=$1; shift
status=0
for program in "$@"; do
  output=$("$program" --version 2>&1 </dev/null)
  got=$?
  echo "$(basename "$program") --version: $output"
  if [ "$got" != 0 ] || ! grep -qF -- "$version" <<<"$output"; then
    echo "FAIL: status $got, expected 0 and $version"; status=1
  fi
done
exit $status
