#!/usr/bin/env bash
# Pictures of the configuration control's form and dialogs for the README,
# taken under Xvfb over a copy of examples/kestrow.reg: docs/config_*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake --build "$BUILD" -j2 --target config_screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/kestrow.reg "$work/kestrow.reg"
xvfb-run -a -s "-screen 0 1280x1100x24" "$BUILD/bin/config_screenshots" "$work/kestrow.reg" docs
ls -l docs/config_*.png
