#!/usr/bin/env bash
# The last picture under a CPU hog: every scene with every encoder through the real service and
# its desktop agent (scene_bench.sh with SERVICE=1, no VNC server), RUNS times in a row, while
# busy loops run on every core at the service's own priority. The service raises itself to nice
# -10 (its agents to -5), so this script raises itself there first, and with it the loops, the X
# server, the scenes and the measuring client: the loops then compete with the service as much as
# with the rest of the desktop. (Without the right to raise itself the service cannot either, and
# everything stays at the script's priority.) A run passes when, after the screen stops, the
# client's picture reaches the screen's own picture within SHARP_WAIT seconds: zstd identical; a
# lossy encoder what it makes of the very screen the run ended on, coded whole and sharpened by
# every pass (the bench's own_picture_db), less REFERENCE_MARGIN dB; never what the run's own
# picture settled at. The report prints per encoder and scene the runs that passed, PASS or FAIL
# (FAIL as well when the service ran above the hog's priority), and the script exits non-zero on
# any FAIL. With CONTROL=1 (the default) one run of the same
# scenes without the hog comes first and is judged alike (control.txt): the rule a stream that
# keeps up meets.
#
#   bench/picture_bench.sh BUILD_DIR
#
# Environment (defaults in brackets):
#   RUNS [20]  SHARP_WAIT [2]  SCENES [scroll,drag,slideshow,idle]  DURATION [5]
#   ENCODERS [zstd,vp8,vp9,h264,h265]  HOG [the number of cores; 0: no hog]
#   OUT  result folder   [$TMPDIR/kelto-picture-bench/<date-time>]
#   SERVICE_NICE [-10]  the priority the service gives itself, which the script and the hog take
#   REFERENCE_MARGIN [0.3]  CONTROL [1]
#   FOLLOW [10]  seconds after the stop that a picture not sharp within SHARP_WAIT is followed
#              on, to tell a late picture from one that never comes
#   CLIENT_NICE  nice value of the measuring client's receiving and decoding thread   [-10,
#              the service's own: a viewer has a machine of its own, and one starved by the hog
#              beside the host would measure itself]
# Everything listens on 127.0.0.1 only; every process started here is stopped by its PID.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:?usage: picture_bench.sh BUILD_DIR}
RUNS=${RUNS:-20}
HOG=${HOG:-$(nproc)}
export SHARP_WAIT=${SHARP_WAIT:-2}
export SCENES=${SCENES:-scroll,drag,slideshow,idle}
export DURATION=${DURATION:-5}
export ENCODERS=${ENCODERS:-zstd,vp8,vp9,h264,h265}
export KELTO_BENCH_CLIENT_NICE=${CLIENT_NICE:--10}
export KELTO_BENCH_FOLLOW_SECONDS=${FOLLOW:-10}
OUT=${OUT:-${TMPDIR:-/tmp}/kelto-picture-bench/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$OUT"
SERVICE_NICE=${SERVICE_NICE:--10}
MARGIN=${REFERENCE_MARGIN:-0.3}

# At the service's priority, so that the loops started below are at it too.
if [ "$(nice)" -gt "$SERVICE_NICE" ] && ! renice -n "$SERVICE_NICE" -p $$ >/dev/null 2>&1; then
    echo "[picture_bench] cannot raise this script to nice $SERVICE_NICE; neither can the service," \
        "so the hog and the service stay at nice $(nice)" >&2
fi

nscenes=$(tr ',' '\n' <<<"$SCENES" | grep -c .)
nenc=$(tr ',' '\n' <<<"$ENCODERS" | grep -c .)
# Each run is bounded by scene_bench.sh; the hog by the whole of them.
HOG_SECONDS=$((RUNS * (180 + nenc * (90 + nscenes * (${DURATION%.*} + 20 + ${SHARP_WAIT%.*})))))

report() {
    /usr/bin/python3 "$HERE/picture_report.py" --runs "$1" --encoders "$ENCODERS" --scenes "$SCENES" \
        --sharp-wait "$SHARP_WAIT" --margin "$MARGIN" "${@:3}" "$2"
}

# The control: the same scenes once without the hog, judged by the same rule.
if [ "${CONTROL:-1}" = 1 ]; then
    echo "[picture_bench] control run without the hog" >&2
    OUT="$OUT/control" VNC_SERVERS= SERVICE=1 "$HERE/scene_bench.sh" "$BUILD" >"$OUT/control-run.txt" 2>&1
    sed "s/^{/{\"run\": 1, /" "$OUT/control/kelto_service.jsonl" >"$OUT/control.jsonl" 2>/dev/null
    report 1 "$OUT/control.jsonl" >"$OUT/control.txt"
fi

HOG_PIDS=()
stop_hog() {
    local pid
    for pid in "${HOG_PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${HOG_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
    HOG_PIDS=()
}
trap stop_hog EXIT
trap 'echo "[picture_bench] interrupted" >&2; exit 130' INT TERM

# Busy loops at the priority this script (and the service it starts) runs at.
for _ in $(seq "$HOG"); do
    timeout "$HOG_SECONDS" sh -c 'while :; do :; done' &
    HOG_PIDS+=($!)
done

{
    echo "date: $(date -Is)"; echo "nproc: $(nproc); hog: $HOG busy loops at nice $(nice); the client's thread at nice $KELTO_BENCH_CLIENT_NICE"
    echo "loadavg at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "runs: $RUNS; scenes: $SCENES x ${DURATION}s; encoders: $ENCODERS; sharp within ${SHARP_WAIT}s"
    echo "sharp: zstd identical; a lossy encoder its screen's own picture less $MARGIN dB"
} >"$OUT/meta.txt"

: >"$OUT/runs.jsonl"
for run in $(seq "$RUNS"); do
    echo "[picture_bench] run $run of $RUNS" >&2
    OUT="$OUT/run-$run" VNC_SERVERS= SERVICE=1 "$HERE/scene_bench.sh" "$BUILD" >"$OUT/run-$run.txt" 2>&1
    if [ -s "$OUT/run-$run/kelto_service.jsonl" ]; then
        sed "s/^{/{\"run\": $run, /" "$OUT/run-$run/kelto_service.jsonl" >>"$OUT/runs.jsonl"
    fi
done
echo "loadavg at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/meta.txt"
stop_hog

cat "$OUT/meta.txt"; echo
if [ -s "$OUT/control.txt" ]; then
    echo "control, without the hog:"; cat "$OUT/control.txt"; echo
fi
control=()
[ -s "$OUT/control.jsonl" ] && control=(--control "$OUT/control.jsonl")
hog_nice=()
[ "$HOG" -gt 0 ] && hog_nice=(--hog-nice "$(nice)")
report "$RUNS" "$OUT/runs.jsonl" "${control[@]}" "${hog_nice[@]}" | tee "$OUT/table.txt"
exit "${PIPESTATUS[0]}"
