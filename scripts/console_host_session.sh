#!/bin/sh
# console_host_session.sh DEVICE_SIM RTSP_SIM WORK_DIR HOST... : the test
# host's whole session with the plug-in against device_sim serve (HTTPS,
# Digest) on loopback: all six exports, the device's video sources and a
# snapshot, no block left over; then, with RTSP_SIM (may be empty), a
# recording and the camera form against its live stream. HOST... is the
# command that runs console_host with the plug-in's file last (the emulator
# first where needed). Exit 77 (skipped) without device_sim.
set -u
sim=$1 rtsp=$2 work=$3
shift 3
. "$(dirname "$0")/plugin_sims.sh"
if [ ! -x "$sim" ]; then
  echo "skipped: device_sim ($sim) is not built; it comes from the native tree (make test builds it first)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAILED: $1"; exit 1; }
"$@" --help >"$work/help.txt" || fail "--help"
grep -q "^Usage: console_host" "$work/help.txt" || fail "the usage text"
"$@" --no-such-option >/dev/null 2>"$work/usage.txt"
[ $? -eq 2 ] && grep -q "unknown option" "$work/usage.txt" || fail "a bad option exits with 2"
"$@" --screenshot "$work/x.png" >/dev/null 2>"$work/usage.txt"
[ $? -eq 2 ] && grep -q "needs --forms" "$work/usage.txt" || fail "--screenshot without --forms exits with 2"
trap stop_sims EXIT
start_device_sim "$sim"
ORVANE_REGISTRY="$work/registry.reg" "$@" --parameters "$work/parameters.xml" --channel 2 >"$work/session.jsonl"
rc=$?
cat "$work/session.jsonl" | grep -v '"step":"slot"'
[ $rc -eq 0 ] || fail "console_host exited with $rc"
grep -q '"step":"GetVersion","result":2' "$work/session.jsonl" || fail "GetVersion"
grep -q '"step":"GetCameraApiVersion","result":8' "$work/session.jsonl" || fail "GetCameraApiVersion"
grep -q '"step":"GetCameras","Configured":true,"cameras":\[{"Channel":1,"Name":"Camera 1","HasStream":true,"State":2},{"Channel":2,"Name":"Camera 2"' \
  "$work/session.jsonl" || fail "the video sources"
grep -q '"step":"GetCameras (clone)","Configured":true,"cameras":\[{"Channel":1' "$work/session.jsonl" || fail "the clone's video sources"
grep -q '"step":"GetCurrentSnapshot","loads":1,"bytes":[1-9]' "$work/session.jsonl" || fail "the snapshot"
grep -q '"step":"destroyed","blocks_left":0' "$work/session.jsonl" || fail "blocks left"
grep -q '"status":200' "$work/sim.jsonl" || fail "no request of the device was answered"
grep -q 'pa55-word' "$work/log/"* && fail "the password is in the log"
if [ -z "$rtsp" ] || [ ! -x "$rtsp" ]; then
  echo "console_host session: 1 passed, 0 failed (no rtsp_sim: the recording and the form not run)"
  exit 0
fi

# The recording and the form against the live stream of channel 2.
stop_sims
start_rtsp_sim "$rtsp" --channels 2 --codec h264
start_device_sim "$sim" --channels 2 --rtsp-port "$rtsp_port"
mkdir -p "$work/recordings"
QT_QPA_PLATFORM=offscreen ORVANE_REGISTRY="$work/registry.reg" "$@" --parameters "$work/parameters.xml" \
  --channel 2 --no-slots --record "$work/recordings" --record-seconds 4 --forms --live-seconds 2 >"$work/live.jsonl"
rc=$?
cat "$work/live.jsonl"
[ $rc -eq 0 ] || fail "console_host (recording, form) exited with $rc"
grep -q '"step":"StartRecording","RecordingId":"{[0-9A-F-]*}","raised":null' "$work/live.jsonl" || fail "StartRecording"
file=$(sed -n 's/.*"step":"StopRecording".*"FileName":"\([^"]*\)".*/\1/p' "$work/live.jsonl")
grep -q '"step":"StopRecording","OnRecordingFinished":true,"Status":0,"Files":\[{"FileName":".*","Duration":[2-5]}\],"raised":null' \
  "$work/live.jsonl" || fail "StopRecording reports one file of 2 to 5 seconds"
case "$file" in "$work/recordings/"*.mpg) ;; *) fail "the file is not in the given directory: $file" ;; esac
[ -s "$file" ] || fail "the recorded file is missing or empty"
grep -q '"step":"ShowCameras","Address":"127.0.0.1","window":0,"raised":null' "$work/live.jsonl" || fail "ShowCameras"
grep -q '"step":"ShowChannel","result":true,"OnChannelChange":\[2,2\],"raised":null' "$work/live.jsonl" || fail "ShowChannel"
grep -q '"step":"SetViewHidden(False)","result":true' "$work/live.jsonl" || fail "SetViewHidden(False)"
grep -q '"step":"SetViewHidden(True)","result":false' "$work/live.jsonl" || fail "SetViewHidden(True)"
grep -q '"step":"destroyed","blocks_left":0' "$work/live.jsonl" || fail "blocks left after the form"
grep -q '"event":"client"' "$work/rtsp.jsonl" || fail "rtsp_sim had no client"
echo "console_host session: 2 passed, 0 failed"
