#!/usr/bin/env bash
# man_pages_render.sh MAN_DIR — every manual page renders without a warning.
set -uo pipefail
command -v groff >/dev/null || { echo "SKIP: groff is not installed (./test.sh installs it)"; exit 77; }
status=0
for page in "$1"/*.1; do
  warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
  if [ $? -ne 0 ] || [ -n "$warnings" ]; then
    echo "FAIL: $page"; echo "$warnings"; status=1
  else
    echo "renders: $page"
  fi
done
exit $status
