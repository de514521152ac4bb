#!/bin/sh
# console_host_session.sh DEVICE_SIM WORK_DIR HOST... : the test host's whole
# session with the plug-in against device_sim serve (HTTPS, Digest) on
# loopback: all six exports, the device's video sources and a snapshot, no
# block left over. HOST... is the command that runs console_host with the
# plug-in's file last but one (the emulator first where needed). Exit 77
# (skipped) without device_sim.
set -u
sim=$1 work=$2
shift 2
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
"$sim" serve --tls --auth digest --user admin --password 'pa55-word' --exit-after 120 >"$work/sim.jsonl" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null' EXIT
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.*"event":"ready".*"port":\([0-9]*\).*/\1/p' "$work/sim.jsonl" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "device_sim did not start"; cat "$work/sim.err"; exit 1; }
cat >"$work/parameters.xml" <<XML
<Params><CameraParameters><P Id="CAM_ADDRESS">127.0.0.1</P><P Id="CAM_PORT">$port</P>
<P Id="CAM_USER">admin</P><P Id="CAM_PASSWORD">pa55-word</P></CameraParameters>
<CodecParameters><P Id="CODEC_COMPRESSION_QUALITY">10000</P><P Id="CODEC_PIXEL_FORMAT">32</P>
<P Id="CODEC_KEY_FRAME_EVERY">1</P></CodecParameters></Params>
XML
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Zentra Suite\\General]\n"Path"="%s/app/"\n"LogSaveDIVIdodorLib"=dword:00000001\n"LogPathDIVIdodorLib"="%s/log/"\n' \
  "$work" "$work" >"$work/registry.reg"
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
echo "console_host session: 1 passed, 0 failed"
