#!/bin/sh
# console_host_screenshot.sh DEVICE_SIM RTSP_SIM WORK_DIR EMULATOR CHECK HOST PLUGIN:
# console_host shows the camera form inside a window of its own on a virtual
# X display (Xvfb) against device_sim serve and rtsp_sim on loopback, and
# writes the window with --screenshot; CHECK (screenshot_check, through
# EMULATOR when it is not empty) then finds the window's size and channel 1's
# colour bars live in the PNG. Exit 77 (skipped) without Xvfb or the
# simulators.
set -u
sim=$1 rtsp=$2 work=$3 emulator=$4 check=$5 host=$6 plugin=$7
skip() { echo "skipped: $1"; exit 77; }
command -v xvfb-run >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1 && command -v xauth >/dev/null 2>&1 ||
  skip "no Xvfb (packages xvfb and xauth): the screenshot needs an X display"
[ -x "$sim" ] || skip "device_sim ($sim) is not built; it comes from the native tree (make test builds it first)"
[ -n "$rtsp" ] && [ -x "$rtsp" ] || skip "rtsp_sim ($rtsp) is not built; it comes from the native tree"
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAILED: $1"; exit 1; }
. "$(dirname "$0")/../../scripts/plugin_sims.sh"
trap stop_sims EXIT
start_rtsp_sim "$rtsp" --channels 1 --codec h264
start_device_sim "$sim" --channels 1 --rtsp-port "$rtsp_port"
QT_QPA_PLATFORM=xcb ORVANE_REGISTRY="$work/registry.reg" xvfb-run -a -s "-screen 0 1024x768x24" \
  $emulator "$host" --parameters "$work/parameters.xml" --channel 1 --no-slots --forms --live-seconds 3 \
  --screenshot "$work/live.png" "$plugin" >"$work/console_host.jsonl" 2>"$work/console_host.err"
rc=$?
grep -v '"xml"' "$work/console_host.jsonl"
[ $rc -eq 0 ] || { cat "$work/console_host.err"; fail "console_host exited with $rc"; }
grep -q '"step":"ShowChannel","result":true' "$work/console_host.jsonl" || fail "ShowChannel"
grep -q '"step":"screenshot","file":".*","raised":null' "$work/console_host.jsonl" || fail "the screenshot step"
[ -s "$work/live.png" ] || fail "no PNG written"
# The form's size, as the console gives it.
$emulator "$check" "$work/live.png" 694 447 || fail "the screenshot does not show the live screen"
echo "console_host screenshot: 1 passed, 0 failed"
