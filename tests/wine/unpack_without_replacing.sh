#!/usr/bin/env bash
# unpack_without_replacing.sh WINE_DIR EXE
# Pressforge.exe unpacks a .pkg archive into a folder that already holds a file
# named like one of its entries: that file stays as it was, the other entry is
# written new, and the run says which entry it kept out.
set -u
WINE_DIR=$1 EXE=$2
. "$(dirname "$0")/wine_env.sh"
wine_or_skip
exe_or_skip_then_enter_work_dir "$EXE"
printf 'the operator'"'"'s' >own.dat
printf 'own.dat\r\n5\r\nother\r\nnew.dat\r\n3\r\nnew\r\n' >r.pkg
timeout 60 wine "$EXE" -P0 -K -E </dev/null >out.txt 2>err.txt
status=$?
tr -d '\r' <out.txt >out.lf
cat out.lf
[ "$status" = 1 ] || { echo "FAIL: exit status $status, expected 1 (no printer)"; cat err.txt; exit 1; }
grep -qF "r.pkg: the entry own.dat is not unpacked, own.dat is in the directory already and is kept" out.lf ||
  { echo "FAIL: no line about the kept file"; exit 1; }
[ "$(cat own.dat)" = "the operator's" ] || { echo "FAIL: own.dat was replaced"; exit 1; }
[ "$(cat new.dat)" = "new" ] || { echo "FAIL: new.dat was not unpacked"; exit 1; }
echo PASS
