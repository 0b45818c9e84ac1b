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
