#!/usr/bin/env bash
# Kelto's desktop stream beside a VNC server on the shared seeded desktop scenes, in one run:
# one private Xvfb with the scene desktop; first x11vnc measured by the shared RFB client, then
# kelto_scene_bench (real capturer, every encoder as the host drives it) on the same scenes;
# then a table of Kelto's figures with ratios to x11vnc's (see README.md). With SESSION=1 every
# encoder runs behind the host's desktop client session, over an encrypted loopback channel to a
# client that decodes each packet, and the change-to-wire times are reported as well.
#
#   bench/scene_bench.sh BUILD_DIR
#
# Environment (defaults in brackets):
#   BENCH_DIR  the shared scenes and VNC client     [/work/shared/bench]
#   SCENES [scroll,drag,slideshow,idle]  DURATION [10]  SEED [1]
#   ENCODERS   Kelto encoders                       [zstd,vp8,vp9,h264,h265]
#   VNC_ENC    x11vnc encoding profile              [tight]
#   SESSION    1: through the desktop client session [0]
#   OUT        result folder                        [$TMPDIR/kelto-scene-bench/<date-time>]
# Everything listens on 127.0.0.1 only; every process started here is stopped by its PID.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?usage: scene_bench.sh BUILD_DIR}
BENCH_DIR=${BENCH_DIR:-/work/shared/bench}
PY=/usr/bin/python3
SCENES=${SCENES:-scroll,drag,slideshow,idle}
DURATION=${DURATION:-10}
SEED=${SEED:-1}
ENCODERS=${ENCODERS:-zstd,vp8,vp9,h264,h265}
VNC_ENC=${VNC_ENC:-tight}
OUT=${OUT:-${TMPDIR:-/tmp}/kelto-scene-bench/$(date +%Y%m%d-%H%M%S)}
export KELTO_BENCH_CACHE=${KELTO_BENCH_CACHE:-${TMPDIR:-/tmp}/kelto-bench-cache}
mkdir -p "$OUT"

nscenes=$(tr ',' '\n' <<<"$SCENES" | grep -c .)
nenc=$(tr ',' '\n' <<<"$ENCODERS" | grep -c .)
dur_int=${DURATION%.*}
STEP_TIMEOUT=$((60 + nscenes * (dur_int + 25)))
KELTO_TIMEOUT=$((60 + nenc * nscenes * (dur_int + 30)))

XVFB_PID= DESK_PID= SRV_PID= MEAS_PID=
log() { echo "[scene_bench] $*" >&2; }
stop_pid() {
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null
    for i in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 0
}
cleanup() { stop_pid "$MEAS_PID"; stop_pid "$SRV_PID"; stop_pid "$DESK_PID"; stop_pid "$XVFB_PID"; }
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

free_port() {
    $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$OUT/display" >"$OUT/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$OUT/display" ] && break; sleep 0.1; done
[ -s "$OUT/display" ] || { log "Xvfb did not start"; exit 1; }
DISP=":$(head -1 "$OUT/display")"
export DISPLAY=$DISP
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
timeout 300 $PY "$BENCH_DIR/workload/scenes.py" images --seed "$SEED" >/dev/null || exit 1
$PY "$BENCH_DIR/workload/scenes.py" desktop --display "$DISP" --seed "$SEED" 2>>"$OUT/workload.log" &
DESK_PID=$!
timeout 20 xdotool search --sync --onlyvisible --name '^bench-desktop$' >/dev/null || { log "no desktop window"; exit 1; }
{
    echo "date: $(date -Is)"; echo "nproc: $(nproc)"
    echo "loadavg at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "x11vnc: $(x11vnc -version 2>/dev/null | head -1) encoding $VNC_ENC"
    echo "display: $DISP 1920x1080x24; scenes: $SCENES x ${DURATION}s; seed: $SEED"
} >"$OUT/meta.txt"

# Baseline: x11vnc with the shared RFB client.
port=$(free_port)
x11vnc -display "$DISP" -rfbport "$port" -localhost -nopw -forever -shared -noipv6 >"$OUT/x11vnc.log" 2>&1 &
SRV_PID=$!
for _ in $(seq 100); do ss -Hltn "sport = :$port" 2>/dev/null | grep -q . && break; sleep 0.1; done
timeout -k 5 "$STEP_TIMEOUT" $PY "$BENCH_DIR/vnc/measure.py" --port "$port" --server x11vnc \
    --server-pid "$SRV_PID" --xvfb-pid "$XVFB_PID" --display "$DISP" --enc "$VNC_ENC" \
    --scenes "$SCENES" --duration "$DURATION" --seed "$SEED" >"$OUT/x11vnc.jsonl" 2>>"$OUT/measure.log" &
MEAS_PID=$!
wait "$MEAS_PID" || log "measure.py failed (see $OUT/measure.log)"
MEAS_PID=
stop_pid "$SRV_PID"; SRV_PID=

# Kelto on the same display and scenes.
timeout -k 5 "$KELTO_TIMEOUT" "$BUILD/bench/kelto_scene_bench" --display "$DISP" \
    --scenes-py "$BENCH_DIR/workload/scenes.py" --scenes "$SCENES" --encoders "$ENCODERS" \
    --duration "$DURATION" --seed "$SEED" --session "${SESSION:-0}" \
    >"$OUT/kelto.jsonl" 2>>"$OUT/kelto.log" &
MEAS_PID=$!
wait "$MEAS_PID" || log "kelto_scene_bench failed (see $OUT/kelto.log)"
MEAS_PID=

cat "$OUT/meta.txt"; echo
$PY "$HERE/scene_report.py" "$OUT/x11vnc.jsonl" "$OUT/kelto.jsonl" | tee "$OUT/table.txt"
$PY "$HERE/scene_report.py" --md "$OUT/x11vnc.jsonl" "$OUT/kelto.jsonl" >"$OUT/table.md"
if [ "${SESSION:-0}" = 1 ]; then
  $PY "$HERE/scene_session_report.py" "$OUT/kelto.jsonl" | tee "$OUT/latency.txt"
fi
