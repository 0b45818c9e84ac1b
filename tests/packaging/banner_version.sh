#!/usr/bin/env bash
# banner_version.sh PRESSFORGE MAJOR.MINOR — the banner's version is the build's.
set -euo pipefail
output=$("$1" '-?' </dev/null)
banner=${output%%$'\n'*}
echo "$banner"
[[ $banner == "Binary Image Flash Utility V$2 "* ]] || { echo "FAIL: the banner does not show V$2"; exit 1; }
