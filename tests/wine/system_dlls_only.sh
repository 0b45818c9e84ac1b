#!/usr/bin/env bash
# Pressforge.exe must run alone on any Windows: every DLL it imports is one
# the system itself ships. Usage: system_dlls_only.sh <Pressforge.exe>
set -euo pipefail
exe=$1
objdump=$(command -v i686-w64-mingw32-objdump || true)
if [[ ! -f $exe || -z $objdump ]]; then
    echo "skipped: no Windows build or no mingw objdump"
    exit 77
fi
system_dlls='^(KERNEL32|msvcrt|SETUPAPI|ADVAPI32|USER32)\.dll$'
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$imports"
status=0
while read -r dll; do
    if ! [[ $dll =~ $system_dlls ]]; then
        echo "not a system DLL: $dll"
        status=1
    fi
done <<<"$imports"
grep -qx 'SETUPAPI.dll' <<<"$imports" || { echo "SetupAPI not imported: the USB walk is missing"; status=1; }
exit $status
