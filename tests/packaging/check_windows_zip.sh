#!/usr/bin/env bash
# check_windows_zip.sh ZIP WINE_DIR — the zip for Windows operators holds the
# utility and every companion program the checkout has, the README and the
# changelog as CR LF text, and nothing else; each program runs under wine and
# prints its usage.
set -euo pipefail
zip=$(realpath "$1")
WINE_DIR=$(realpath -m "$2")
checkout=$(cd "$(dirname "$0")/../.." && pwd)
. "$checkout/tests/wine/wine_env.sh"
wine_or_skip

expected=(Pressforge.exe pressforge-info.exe README.txt CHANGELOG.txt)
[ -d "$checkout/src/list" ] && expected+=(pressforge-list.exe)

status=0
fail() { echo "FAIL: $*"; status=1; }

listing=$(unzip -Z1 "$zip" | sort)
echo "$listing"
for name in "${expected[@]}"; do
  grep -qxF "$name" <<<"$listing" || fail "the zip lacks $name"
done
while read -r name; do
  [[ $name == *.exe || " ${expected[*]} " == *" $name "* ]] || fail "the zip holds $name, which is not for operators"
done <<<"$listing"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
for text in README.txt CHANGELOG.txt; do
  [ -f "$work/$text" ] || continue
  lines=$(wc -l <"$work/$text")
  crlf=$(grep -c $'\r$' "$work/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$text: $crlf of $lines lines end in CR LF"
done

# Each program: its arguments, the status and a line of the usage it prints.
usage_of() {
  case $1 in
    Pressforge.exe) echo "/?|0|Syntax: Pressforge.exe" ;;
    # With no file named, the examiner prints its usage.
    pressforge-info.exe) echo "|2|usage: pressforge-info" ;;
    *) echo "--help|0|${1%.exe}" ;;
  esac
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINE_DIR"
  wineboot -i >"$WINE_DIR/wineboot.log" 2>&1 && wineserver -w || { cat "$WINE_DIR/wineboot.log"; exit 1; }
fi
cd "$work"
while read -r exe; do
  IFS='|' read -r args want_status want_text <<<"$(usage_of "$exe")"
  set +e
  # shellcheck disable=SC2086 # no arguments at all when there are none
  timeout 60 wine "$exe" $args </dev/null >out.txt 2>&1
  got=$?
  set -e
  tr -d '\r' <out.txt >out.lf
  if [ "$got" != "$want_status" ] || ! grep -qiF -- "$want_text" out.lf; then
    fail "$exe $args: status $got (expected $want_status), output:"; cat out.lf
  else
    echo "$exe $args: status $got, prints its usage"
  fi
done < <(grep '\.exe$' <<<"$listing")
[ $status = 0 ] && echo PASS
exit $status
