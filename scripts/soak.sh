#!/usr/bin/env bash
# Soak run: the driver under a steady load of device events for a bounded
# time, kernel_sim acknowledging everything. Every few seconds the driver's
# resident memory, open file descriptors and threads are read from /proc into
# a CSV; the verdict compares the first and the last third of the run and
# fails on growth beyond the tolerances.
#
#   scripts/soak.sh [BUILD_DIR]        (make soak)
#
# Settings (environment): SOAK_SECONDS (300), SOAK_SAMPLE_SECONDS (5),
# SOAK_RATE events per second (10; the
# Kernel link must keep up, or the backlog itself grows the memory), SOAK_IMAGES per event (2),
# SOAK_RSS_TOLERANCE_PCT (10), SOAK_RSS_SLACK_KB (4096), SOAK_FD_SLACK (8),
# SOAK_THREAD_SLACK (8), SOAK_OUT output directory (BUILD_DIR/soak).
set -euo pipefail

BUILD=${1:-build}
SECONDS_TOTAL=${SOAK_SECONDS:-300}
SAMPLE=${SOAK_SAMPLE_SECONDS:-5}
RATE=${SOAK_RATE:-10}
IMAGES=${SOAK_IMAGES:-2}
RSS_PCT=${SOAK_RSS_TOLERANCE_PCT:-10}
RSS_SLACK=${SOAK_RSS_SLACK_KB:-4096}
FD_SLACK=${SOAK_FD_SLACK:-8}
THREAD_SLACK=${SOAK_THREAD_SLACK:-8}
OUT=${SOAK_OUT:-$BUILD/soak}

DRV=$BUILD/bin/kestrow_drv
SIM=$BUILD/bin/kernel_sim
DEV=$BUILD/bin/device_sim
for p in "$DRV" "$SIM" "$DEV"; do
  [ -x "$p" ] || { echo "soak: $p is not built" >&2; exit 2; }
done

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/kestrow_soak.XXXXXX")
CSV=$OUT/soak.csv
VERDICT=$OUT/verdict.txt
SIM_PID= DRV_PID= DEV_PID=

cleanup() {
  for p in $DEV_PID $DRV_PID $SIM_PID; do kill "$p" 2>/dev/null || true; done
  for p in $DEV_PID $DRV_PID $SIM_PID; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Kernel simulator: acknowledges, puts the driver into ACTIVE at once.
"$SIM" --tcp-port 0 --mode ACTIVE --policy ack --exit-after $((SECONDS_TOTAL + 120)) \
  >"$WORK/kernel_sim.jsonl" 2>"$WORK/kernel_sim.err" &
SIM_PID=$!
for _ in $(seq 100); do
  grep -q '"listening"' "$WORK/kernel_sim.jsonl" 2>/dev/null && break
  sleep 0.1
done
KPORT=$(grep -o '"tcp_port":[0-9]*' "$WORK/kernel_sim.jsonl" | head -1 | cut -d: -f2)
[ -n "$KPORT" ] || { echo "soak: kernel_sim is not listening" >&2; exit 2; }

RPORT=$(free_port)
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers]\r\n"Path"="%s/base"\r\n"Kernel1"="Name=K1;IP=127.0.0.1;Port=%s"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow]\r\n"LogSave"=dword:00000000\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORVANE!\\Drivers\\Kestrow\\Port1]\r\n"Port"=dword:%08x\r\n"InactivityMessageTimeout"=dword:00000000\r\n"MaxReceiveSignals"=dword:00000000\r\n"DefaultSaveMultimediaAs"=dword:00000001\r\n' \
  "$WORK" "$KPORT" "$RPORT" >"$WORK/registry.reg"

ORVANE_REGISTRY= ORVANE_EVENTLOG="$WORK/events.jsonl" ORVANE_PIPE_DIR="$WORK/pipes" \
  "$DRV" run --registry "$WORK/registry.reg" >"$WORK/driver.out" 2>&1 &
DRV_PID=$!
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$RPORT") 2>/dev/null && break
  kill -0 "$DRV_PID" 2>/dev/null || { echo "soak: the driver ended at start" >&2; cat "$WORK/driver.out" >&2; exit 2; }
  sleep 0.1
done

COUNT=$((RATE * SECONDS_TOTAL))
"$DEV" post --port "$RPORT" --device HW-SOAK --unique --count "$COUNT" --rate "$RATE" --concurrency 4 \
  --images "$IMAGES" --image-size 160x120 --timeout-ms 10000 >"$WORK/device_sim.jsonl" 2>&1 &
DEV_PID=$!

echo "elapsed_s,rss_kb,fds,threads" >"$CSV"
START=$(date +%s)
DIED=0
while :; do
  NOW=$(date +%s)
  ELAPSED=$((NOW - START))
  if ! kill -0 "$DRV_PID" 2>/dev/null; then DIED=1; break; fi
  RSS=$(awk '/^VmRSS:/ {print $2}' "/proc/$DRV_PID/status")
  THREADS=$(awk '/^Threads:/ {print $2}' "/proc/$DRV_PID/status")
  FDS=$(ls "/proc/$DRV_PID/fd" | wc -l)
  echo "$ELAPSED,$RSS,$FDS,$THREADS" >>"$CSV"
  [ "$ELAPSED" -ge "$SECONDS_TOTAL" ] && break
  kill -0 "$DEV_PID" 2>/dev/null || break
  sleep "$SAMPLE"
done

# Posting ends; let the link deliver what is queued before counting.
kill "$DEV_PID" 2>/dev/null || true
wait "$DEV_PID" 2>/dev/null || true
DEV_PID=
sleep 5
ACCEPTED=$(grep -c '"status":200' "$WORK/device_sim.jsonl" || true)
REFUSED=$(grep -c '"event":"answer"' "$WORK/device_sim.jsonl" || true)
REFUSED=$((REFUSED - ACCEPTED))
ERRORS=$(grep -c '"event":"error"' "$WORK/device_sim.jsonl" || true)
SIGNALS=$(grep '"event":"frame"' "$WORK/kernel_sim.jsonl" | grep -c '"type":2501' || true)
MEDIA=$(grep '"event":"frame"' "$WORK/kernel_sim.jsonl" | grep -c '"type":2543' || true)
CACHE=$WORK/base/Temp/Kestrow_Cache
QUEUED_SIG=$(find "$CACHE" -maxdepth 1 -name '*.sig' 2>/dev/null | wc -l)
QUEUED_MFH=$(find "$CACHE/MultiMedia" -maxdepth 1 -name '*.mfh' 2>/dev/null | wc -l)

set +e
{
  echo "soak: ${SECONDS_TOTAL}s planned, $(($(date +%s) - START))s run, ${RATE} events/s, ${IMAGES} images each"
  echo "events answered 200: $ACCEPTED, other answers: $REFUSED, no answer: $ERRORS"
  echo "signal frames at the Kernel: $SIGNALS, multimedia frames: $MEDIA"
  echo "still queued 5 s after the load: $QUEUED_SIG signals, $QUEUED_MFH multimedia files"
  awk -F, -v pct="$RSS_PCT" -v rslack="$RSS_SLACK" -v fslack="$FD_SLACK" -v tslack="$THREAD_SLACK" '
    NR > 1 { n++; t[n] = $1; r[n] = $2; f[n] = $3; h[n] = $4 }
    END {
      if (n < 6) { print "verdict: TOO SHORT (" n " samples)"; exit 3 }
      k = int(n / 3)
      for (i = 1; i <= k; i++) { r1 += r[i]; f1 += f[i]; h1 += h[i] }
      for (i = n - k + 1; i <= n; i++) { r3 += r[i]; f3 += f[i]; h3 += h[i] }
      r1 /= k; r3 /= k; f1 /= k; f3 /= k; h1 /= k; h3 /= k
      printf "samples: %d; first third / last third means\n", n
      printf "rss_kb:  %.0f / %.0f (%+.1f%%)\n", r1, r3, (r3 - r1) * 100 / r1
      printf "fds:     %.1f / %.1f\n", f1, f3
      printf "threads: %.1f / %.1f\n", h1, h3
      bad = ""
      if (r3 > r1 * (1 + pct / 100) + rslack) bad = bad " rss"
      if (f3 > f1 + fslack) bad = bad " fds"
      if (h3 > h1 + tslack) bad = bad " threads"
      if (bad != "") { print "verdict: GROWTH in" bad; exit 1 }
      print "verdict: no growth"
    }' "$CSV"
} >"$VERDICT"
STATUS=$?
set -e
cat "$VERDICT"
if [ "$DIED" = 1 ]; then
  echo "verdict: the driver ended during the run" | tee -a "$VERDICT"
  cat "$WORK/driver.out" >&2
  exit 1
fi
if [ "$ACCEPTED" -eq 0 ] || [ "$SIGNALS" -lt "$ACCEPTED" ]; then
  echo "verdict: fewer signals at the Kernel ($SIGNALS) than events accepted ($ACCEPTED)" | tee -a "$VERDICT"
  exit 1
fi
echo "CSV: $CSV"
exit "$STATUS"
