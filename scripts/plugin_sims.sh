# plugin_sims.sh: sourced by the camera plug-in's session test and demo.
# Starts device_sim and rtsp_sim on loopback and writes what console_host
# gives the plug-in (parameters, registry). The caller sets $work and kills
# $sim_pids on exit.
sim_pids=""

# wait_port FILE: the port of the first {"event":"ready",...} line of FILE.
wait_port() {
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*"event":"ready".*"port":\([0-9]*\).*/\1/p' "$1" | head -n 1)
    [ -n "$port" ] && { echo "$port"; return 0; }
    sleep 0.1
  done
  return 1
}

# start_rtsp_sim RTSP_SIM ARGS...: sets $rtsp_port.
start_rtsp_sim() {
  rtsp=$1
  shift
  "$rtsp" "$@" --exit-after 300 >"$work/rtsp.jsonl" 2>"$work/rtsp.err" &
  sim_pids="$sim_pids $!"
  rtsp_port=$(wait_port "$work/rtsp.jsonl") || { echo "rtsp_sim did not start"; cat "$work/rtsp.err"; exit 1; }
}

# start_device_sim DEVICE_SIM ARGS...: HTTPS, Digest, admin/pa55-word; sets
# $port and writes $work/parameters.xml and $work/registry.reg.
start_device_sim() {
  sim=$1
  shift
  "$sim" serve --tls --auth digest --user admin --password 'pa55-word' --exit-after 300 "$@" \
    >"$work/sim.jsonl" 2>"$work/sim.err" &
  sim_pids="$sim_pids $!"
  port=$(wait_port "$work/sim.jsonl") || { echo "device_sim did not start"; cat "$work/sim.err"; exit 1; }
  cat >"$work/parameters.xml" <<XML
<Params><CameraParameters><P Id="CAM_ADDRESS">127.0.0.1</P><P Id="CAM_PORT">$port</P>
<P Id="CAM_PORT_RTSP">${rtsp_port:-554}</P>
<P Id="CAM_USER">admin</P><P Id="CAM_PASSWORD">pa55-word</P></CameraParameters>
<CodecParameters><P Id="CODEC_COMPRESSION_QUALITY">10000</P><P Id="CODEC_PIXEL_FORMAT">32</P>
<P Id="CODEC_KEY_FRAME_EVERY">1</P></CodecParameters></Params>
XML
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Orvane!\\Zentra Suite\\General]\n"Path"="%s/app/"\n"LogSaveDIVIdodorLib"=dword:00000001\n"LogPathDIVIdodorLib"="%s/log/"\n' \
    "$work" "$work" >"$work/registry.reg"
}

stop_sims() {
  for p in $sim_pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  sim_pids=""
}
