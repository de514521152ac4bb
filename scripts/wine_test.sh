#!/bin/sh
# wine_test.sh BUILD_DIR PROGRAM ARGS...: runs a Windows test program under
# Wine (32-bit prefix inside the build tree, headless), or prints why not and
# exits 77, which CTest reports as skipped.
build=$1
shift
runner=$(cat "$build/wine_runner.txt")
case "$runner" in
  "Wine tests skipped"*) echo "$runner"; exit 77 ;;
esac
export WINEPREFIX="$build/wineprefix" WINEARCH=win32 WINEDEBUG=-all DISPLAY=
unset WAYLAND_DISPLAY
if [ ! -d "$WINEPREFIX" ]; then wineboot --init >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }; fi
exec wine "$@"
