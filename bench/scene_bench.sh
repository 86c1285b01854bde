#!/usr/bin/env bash
# Kelto's desktop stream beside a VNC server on the shared seeded desktop scenes, in one run:
# one private Xvfb with the scene desktop; first each VNC server at each encoding setting
# measured by the shared RFB client, then kelto_scene_bench (real capturer, every encoder as the
# host drives it) on the same scenes; then a table of Kelto's figures with ratios to the best VNC
# setting at Kelto's quality (see README.md and scene_report.py). With SESSION=1 every
# encoder runs behind the host's desktop client session, over an encrypted loopback channel to a
# client that decodes each packet, and the change-to-wire times are reported as well.
#
#   bench/scene_bench.sh BUILD_DIR
#
# Environment (defaults in brackets):
#   BENCH_DIR  the shared scenes and VNC client     [/work/shared/bench]
#   SCENES [scroll,drag,slideshow,idle]  DURATION [10]  SEED [1]
#   ENCODERS   Kelto encoders                       [zstd,vp8,vp9,h264,h265]
#   VNC_SERVERS  VNC servers (x11vnc, x0vncserver)  [x11vnc x0vncserver]
#   VNC_ENCS   encoding settings of the RFB client  [tight tightjpeg zrle tight,copyrect,q2]
#              (VNC_ENC, one setting, is still understood)
#   SESSION    1: through the desktop client session [0]
#   SERVICE    1: through the real service and its desktop agent process instead
#              (kelto_service_scene_bench; the emulated machine below a temporary system root);
#              the report then prints the goal ratios (service_scene_report.py)      [0]
#   SHARP_WAIT seconds after a scene stops within which the picture is followed     [5]
#   SHARP_DB   the quality taken as sharp per encoder (and scene), "vp8:scroll=36.5,h264=37,…"
#              (kelto_service_scene_bench --sharp-db)   [38 dB for every lossy encoder]
#   SERVICE_EXECUTABLE  the kelto_all_in_one the service runs, e.g. one built from the tree
#              before a change, for a before/after in the same run   [the one of BUILD_DIR]
#   BEFORE_EXECUTABLE  with SERVICE=1: a second kelto_all_in_one (e.g. of the tree before a
#              change) that plays the same scenes after the first, in the same run, with its
#              own report (table_before.txt)   [none]
#   SESSIONS   N > 0: instead, N clients in a row watch the scroll scene through the service
#              (SESSION_SECONDS each, the first encoder of ENCODERS) and the memory of service
#              and agent is followed; no VNC server runs. The script then exits non-zero when
#              the memory 5 s after the last client is above 1.10x the idle figure   [0]
#   CHURN_SECONDS  S > 0: as SESSIONS, clients in a row until S seconds have passed. With either,
#              every process of the service (service, desktop agent, the session's interface)
#              is followed on its own, and the script exits non-zero when one grew by more than
#              1 MB and 2 % from after the first client to after the last   [0]
#   VIEWERS    N > 0: while the scroll scene plays, one client of each encoder watches, then N at
#              once (SESSION_SECONDS each, default 6); exits non-zero when a viewer beyond the
#              first adds more than 8 MB to service and agent (peak PSS). The VNC servers run
#              first, so that the report sets one client against x0vncserver   [0]
#   SCREEN     the Xvfb screen size   [1920x1080]
#   KELTO_BENCH_HOLD_SECONDS  with SESSIONS: the service is kept this long after the end figure
#              (its memory maps are in $OUT/service-logs), e.g. to look at its heap with gdb [0]
#   LATENCY    N > 0: instead, the change -> decoded picture time (kelto_service_scene_bench
#              --latency N): N small and N whole-screen changes per encoder and turn through
#              the service, and through x0vncserver read by the bench's own RFB viewer
#              (RFB_ENCODING zrle or raw [zrle]) in the turn right before; TURNS turns [3]. The
#              script then exits 3 when a goal fails                                   [0]
#   DISPLAY_NUM  the Xvfb display number                        [the first free one]
#   BEFORE_BUILD  another build (e.g. of the tree before a change) whose kelto_scene_bench
#              plays the same scenes in the same run, after this build's   [none]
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
VNC_ENCS=${VNC_ENCS:-${VNC_ENC:-tight tightjpeg zrle tight,copyrect,q2}}
OUT=${OUT:-${TMPDIR:-/tmp}/kelto-scene-bench/$(date +%Y%m%d-%H%M%S)}
export KELTO_BENCH_CACHE=${KELTO_BENCH_CACHE:-${TMPDIR:-/tmp}/kelto-bench-cache}
mkdir -p "$OUT"

nscenes=$(tr ',' '\n' <<<"$SCENES" | grep -c .)
nenc=$(tr ',' '\n' <<<"$ENCODERS" | grep -c .)
dur_int=${DURATION%.*}
STEP_TIMEOUT=$((60 + nscenes * (dur_int + 25)))
KELTO_TIMEOUT=$((60 + nenc * nscenes * (dur_int + 30)))
VNC_SERVERS=${VNC_SERVERS-x11vnc x0vncserver}
if [ "${SESSIONS:-0}" -gt 0 ] || [ "${CHURN_SECONDS:-0}" -gt 0 ]; then SERVICE=1; VNC_SERVERS=; fi
if [ "${VIEWERS:-0}" -gt 0 ]; then SERVICE=1; fi
SCREEN=${SCREEN:-1920x1080}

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

if [ -n "${DISPLAY_NUM:-}" ]; then
    Xvfb ":$DISPLAY_NUM" -screen 0 "${SCREEN}x24" -nolisten tcp -noreset >"$OUT/xvfb.log" 2>&1 &
    XVFB_PID=$!
    echo "$DISPLAY_NUM" >"$OUT/display"
else
    Xvfb -displayfd 3 -screen 0 "${SCREEN}x24" -nolisten tcp -noreset 3>"$OUT/display" >"$OUT/xvfb.log" 2>&1 &
    XVFB_PID=$!
fi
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
    echo "x11vnc: $(x11vnc -version 2>/dev/null | head -1)"
    echo "X0tigervnc: $(X0tigervnc -version 2>&1 | grep -m1 -i version)"
    echo "VNC servers: $VNC_SERVERS; settings: $VNC_ENCS"
    echo "display: $DISP ${SCREEN}x24; scenes: $SCENES x ${DURATION}s; seed: $SEED"
} >"$OUT/meta.txt"

if [ "${LATENCY:-0}" -gt 0 ]; then
    mkdir -p "$OUT/service-logs"
    timeout -k 5 $((600 + ${TURNS:-3} * nenc * 120)) "$BUILD/bench/kelto_service_scene_bench" --display "$DISP" \
        --log-dir "$OUT/service-logs" --encoders "$ENCODERS" --latency "$LATENCY" --turns "${TURNS:-3}" \
        --rfb-encoding "${RFB_ENCODING:-zrle}" ${SERVICE_EXECUTABLE:+--executable "$SERVICE_EXECUTABLE"} \
        2>>"$OUT/kelto_service.log" | tee "$OUT/latency.txt"
    latency_rc=${PIPESTATUS[0]}
    echo "loadavg at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/meta.txt"
    exit "$latency_rc"
fi

# Baseline: every VNC server at every setting, with the shared RFB client.
start_server() {  # start_server NAME PORT LOG -> SRV_PID
    case $1 in
    x11vnc)
        x11vnc -display "$DISP" -rfbport "$2" -localhost -nopw -forever -shared -noipv6 >"$3" 2>&1 &
        ;;
    x0vncserver)  # Debian's x0vncserver is a wrapper that forks; run its binary directly
        X0tigervnc -display "$DISP" -rfbport "$2" -interface 127.0.0.1 -localhost \
            -SecurityTypes None >"$3" 2>&1 &
        ;;
    *) log "unknown VNC server $1"; return 1 ;;
    esac
    SRV_PID=$!
    local i
    for i in $(seq 100); do
        kill -0 "$SRV_PID" 2>/dev/null || return 1
        ss -Hltn "sport = :$2" 2>/dev/null | grep -q . && return 0
        sleep 0.1
    done
    return 1
}
: >"$OUT/vnc.jsonl"
for srv in $VNC_SERVERS; do
    for enc in $VNC_ENCS; do
        port=$(free_port)
        tag="$srv-${enc//,/_}"
        if ! start_server "$srv" "$port" "$OUT/$tag.server.log"; then
            log "$srv did not start (see $OUT/$tag.server.log)"; stop_pid "$SRV_PID"; SRV_PID=; continue
        fi
        log "$srv on 127.0.0.1:$port, setting $enc"
        timeout -k 5 "$STEP_TIMEOUT" $PY "$BENCH_DIR/vnc/measure.py" --port "$port" --server "$srv" \
            --server-pid "$SRV_PID" --xvfb-pid "$XVFB_PID" --display "$DISP" --enc "$enc" \
            --scenes "$SCENES" --duration "$DURATION" --seed "$SEED" >"$OUT/$tag.jsonl" 2>>"$OUT/measure.log" &
        MEAS_PID=$!
        # The server's proportional set size while it serves, the peak kept (kB).
        ( peak=0; while kill -0 "$MEAS_PID" 2>/dev/null; do
              pss=$(awk '/^Pss:/ {print $2}' "/proc/$SRV_PID/smaps_rollup" 2>/dev/null)
              [ -n "$pss" ] && [ "$pss" -gt "$peak" ] && peak=$pss && echo "$peak" >"$OUT/$tag.pss_peak_kb"
              sleep 0.5
          done ) &
        PSS_PID=$!
        wait "$MEAS_PID" || log "measure.py failed for $tag (see $OUT/measure.log)"
        MEAS_PID=
        wait "$PSS_PID" 2>/dev/null
        [ -s "$OUT/$tag.pss_peak_kb" ] && echo "$tag PSS peak: $(cat "$OUT/$tag.pss_peak_kb") kB" >>"$OUT/meta.txt"
        cat "$OUT/$tag.jsonl" >>"$OUT/vnc.jsonl"
        stop_pid "$SRV_PID"; SRV_PID=
    done
done

if [ "${SERVICE:-0}" = 1 ]; then
    # Through the real service and its agent, on the same display and scenes.
    SHARP_WAIT=${SHARP_WAIT:-5}
    SERVICE_TIMEOUT=$((120 + nenc * (90 + nscenes * (dur_int + 20 + ${SHARP_WAIT%.*}))))
    sessions=()
    before_sessions=()
    if [ "${SESSIONS:-0}" -gt 0 ]; then
        SESSION_SECONDS=${SESSION_SECONDS:-3}
        sessions=(--sessions "$SESSIONS" --session-seconds "$SESSION_SECONDS")
        SERVICE_TIMEOUT=$((180 + SESSIONS * (${SESSION_SECONDS%.*} + 70) + ${KELTO_BENCH_HOLD_SECONDS:-0}))
    elif [ "${CHURN_SECONDS:-0}" -gt 0 ]; then
        SESSION_SECONDS=${SESSION_SECONDS:-3}
        sessions=(--churn-seconds "$CHURN_SECONDS" --session-seconds "$SESSION_SECONDS")
        SERVICE_TIMEOUT=$((300 + CHURN_SECONDS + 70 + ${SESSION_SECONDS%.*} + ${KELTO_BENCH_HOLD_SECONDS:-0}))
    fi
    if [ "${VIEWERS:-0}" -gt 0 ]; then
        SESSION_SECONDS=${SESSION_SECONDS:-6}
        sessions=(--viewers "$VIEWERS" --session-seconds "$SESSION_SECONDS")
        before_sessions=("${sessions[@]}")
        SERVICE_TIMEOUT=$((180 + nenc * (2 * ${SESSION_SECONDS%.*} + 90 + VIEWERS * 20)))
    fi
    mkdir -p "$OUT/service-logs"
    timeout -k 5 "$SERVICE_TIMEOUT" "$BUILD/bench/kelto_service_scene_bench" --display "$DISP" \
        --scenes-py "$BENCH_DIR/workload/scenes.py" --scenes "$SCENES" --encoders "$ENCODERS" \
        --duration "$DURATION" --seed "$SEED" --sharp-wait "$SHARP_WAIT" --log-dir "$OUT/service-logs" "${sessions[@]}" \
        ${SHARP_DB:+--sharp-db "$SHARP_DB"} \
        ${SERVICE_EXECUTABLE:+--executable "$SERVICE_EXECUTABLE"} \
        >"$OUT/kelto_service.jsonl" 2>>"$OUT/kelto_service.log" &
    MEAS_PID=$!
    service_rc=0
    wait "$MEAS_PID" || { service_rc=$?; log "kelto_service_scene_bench failed (see $OUT/kelto_service.log)"; }
    MEAS_PID=
    if [ -n "${BEFORE_EXECUTABLE:-}" ] && [ "${SESSIONS:-0}" -eq 0 ]; then
        mkdir -p "$OUT/service-logs-before"
        timeout -k 5 "$SERVICE_TIMEOUT" "$BUILD/bench/kelto_service_scene_bench" --display "$DISP" \
            --scenes-py "$BENCH_DIR/workload/scenes.py" --scenes "$SCENES" --encoders "$ENCODERS" \
            --duration "$DURATION" --seed "$SEED" --sharp-wait "$SHARP_WAIT" --log-dir "$OUT/service-logs-before" \
            ${SHARP_DB:+--sharp-db "$SHARP_DB"} \
            --executable "$BEFORE_EXECUTABLE" "${before_sessions[@]}" \
            >"$OUT/kelto_service_before.jsonl" 2>>"$OUT/kelto_service_before.log" &
        MEAS_PID=$!
        wait "$MEAS_PID" || log "the earlier build's service bench failed (see $OUT/kelto_service_before.log)"
        MEAS_PID=
    fi
    echo "loadavg at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/meta.txt"
    cat "$OUT/meta.txt"; echo
    $PY "$HERE/scene_report.py" --vnc "$OUT/vnc.jsonl" | tee "$OUT/vnc_table.txt"; echo
    $PY "$HERE/scene_report.py" --vnc --md "$OUT/vnc.jsonl" >"$OUT/vnc_table.md"
    $PY "$HERE/service_scene_report.py" "$OUT/vnc.jsonl" "$OUT/kelto_service.jsonl" --vnc-pss "$OUT" | tee "$OUT/table.txt"
    $PY "$HERE/service_scene_report.py" --md "$OUT/vnc.jsonl" "$OUT/kelto_service.jsonl" --vnc-pss "$OUT" >"$OUT/table.md"
    if [ -s "$OUT/kelto_service_before.jsonl" ]; then
        echo; echo "before ($BEFORE_EXECUTABLE):"
        $PY "$HERE/service_scene_report.py" "$OUT/vnc.jsonl" "$OUT/kelto_service_before.jsonl" --vnc-pss "$OUT" | tee "$OUT/table_before.txt"
        $PY "$HERE/service_scene_report.py" --md "$OUT/vnc.jsonl" "$OUT/kelto_service_before.jsonl" --vnc-pss "$OUT" >"$OUT/table_before.md"
    fi
    if [ "${SESSIONS:-0}${CHURN_SECONDS:-0}${VIEWERS:-0}" != 000 ] && [ "$service_rc" != 0 ]; then
        grep -h FAIL "$OUT/kelto_service.log" >&2
        exit 1
    fi
    exit 0
fi

# Kelto on the same display and scenes.
timeout -k 5 "$KELTO_TIMEOUT" "$BUILD/bench/kelto_scene_bench" --display "$DISP" \
    --scenes-py "$BENCH_DIR/workload/scenes.py" --scenes "$SCENES" --encoders "$ENCODERS" \
    --duration "$DURATION" --seed "$SEED" --session "${SESSION:-0}" \
    >"$OUT/kelto.jsonl" 2>>"$OUT/kelto.log" &
MEAS_PID=$!
wait "$MEAS_PID" || log "kelto_scene_bench failed (see $OUT/kelto.log)"
MEAS_PID=
if [ -n "${BEFORE_BUILD:-}" ]; then
    timeout -k 5 "$KELTO_TIMEOUT" "$BEFORE_BUILD/bench/kelto_scene_bench" --display "$DISP" \
        --scenes-py "$BENCH_DIR/workload/scenes.py" --scenes "$SCENES" --encoders "$ENCODERS" \
        --duration "$DURATION" --seed "$SEED" --session "${SESSION:-0}" \
        >"$OUT/kelto_before.jsonl" 2>>"$OUT/kelto_before.log" &
    MEAS_PID=$!
    wait "$MEAS_PID" || log "the earlier kelto_scene_bench failed (see $OUT/kelto_before.log)"
    MEAS_PID=
fi

cat "$OUT/meta.txt"; echo
$PY "$HERE/scene_report.py" --vnc "$OUT/vnc.jsonl" | tee "$OUT/vnc_table.txt"; echo
$PY "$HERE/scene_report.py" --vnc --md "$OUT/vnc.jsonl" >"$OUT/vnc_table.md"
$PY "$HERE/scene_report.py" "$OUT/vnc.jsonl" "$OUT/kelto.jsonl" | tee "$OUT/table.txt"
$PY "$HERE/scene_report.py" --md "$OUT/vnc.jsonl" "$OUT/kelto.jsonl" >"$OUT/table.md"
if [ "${SESSION:-0}" = 1 ]; then
  $PY "$HERE/scene_session_report.py" "$OUT/kelto.jsonl" | tee "$OUT/latency.txt"
fi
if [ -n "${BEFORE_BUILD:-}" ]; then
  echo; echo "before ($BEFORE_BUILD):"
  $PY "$HERE/scene_report.py" "$OUT/vnc.jsonl" "$OUT/kelto_before.jsonl" | tee "$OUT/table_before.txt"
  $PY "$HERE/scene_report.py" --md "$OUT/vnc.jsonl" "$OUT/kelto_before.jsonl" >"$OUT/table_before.md"
  if [ "${SESSION:-0}" = 1 ]; then
    $PY "$HERE/scene_session_report.py" "$OUT/kelto_before.jsonl" | tee "$OUT/latency_before.txt"
  fi
fi
