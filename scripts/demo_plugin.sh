#!/bin/sh
# demo_plugin.sh BUILD BUILD_I386 OUT: the camera plug-in at work. console_host
# (the 32-bit host, through qemu-i386 where the kernel runs no 32-bit
# programs) drives Vistarel_Lib against device_sim serve and rtsp_sim on
# loopback: the device's video sources, a snapshot, a 5-second recording with
# its duration, and the camera form inside the host's window on a virtual X
# display (Xvfb), whose picture of the live screen is saved as OUT/live.png.
set -u
build=$1 build_i386=$2 work=$3
mkdir -p "$work/recordings"
work=$(cd "$work" && pwd)
. "$(dirname "$0")/plugin_sims.sh"
trap stop_sims EXIT
host="$build_i386/bin/console_host"
if ! "$host" --help >/dev/null 2>&1; then host="qemu-i386 $host"; fi
start_rtsp_sim "$build/bin/rtsp_sim" --channels 2 --codec h264,mjpeg --size 640x360 --rate 25
start_device_sim "$build/bin/device_sim" --channels 2 --rtsp-port "$rtsp_port"
echo "rtsp_sim: rtsp://127.0.0.1:$rtsp_port/live/ch1 (H.264), live/ch2 (MJPEG); device_sim: https://127.0.0.1:$port"
ORVANE_REGISTRY="$work/registry.reg" xvfb-run -a -s "-screen 0 1024x768x24" \
  $host --parameters "$work/parameters.xml" --channel 1 --no-slots --record "$work/recordings" --record-seconds 5 \
  --forms --live-seconds 4 --screenshot "$work/live.png" "$build_i386/lib/Vistarel_Lib.so" >"$work/console_host.jsonl"
rc=$?
grep -v '"xml"' "$work/console_host.jsonl"
echo "The run's files: $work (console_host.jsonl, live.png, recordings/, log/)"
exit $rc
