# Sourced by the wine tests: one headless 32-bit prefix per build tree, shared
# by the whole wine test group through one persistent wineserver.
# Needs WINE_DIR (the prefix's parent folder) set by the caller.
export WINEPREFIX="$WINE_DIR/pfx" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

SKIP=77
wine_or_skip() {
  if ! command -v wine >/dev/null 2>&1 || ! command -v wineserver >/dev/null 2>&1; then
    echo "SKIP: wine is not installed (./test.sh installs wine32)"
    exit $SKIP
  fi
}

# Skips when the program is not built; else moves into a fresh folder that is
# removed when the test ends.
exe_or_skip_then_enter_work_dir() {
  [ -f "$1" ] || { echo "SKIP: $1 is not built (./test.sh builds it)"; exit $SKIP; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work" || exit 1
}
