#!/usr/bin/env bash
# The last picture under a CPU hog: every scene with every encoder through the real service and
# its desktop agent (scene_bench.sh with SERVICE=1, no VNC server), RUNS times in a row, while
# busy loops run on every core at the service's own priority. A run passes when, after the
# scene stops, the client's picture reaches the stream's quality (38 dB; zstd: identical) within
# SHARP_WAIT seconds. The report prints per encoder and scene the runs that passed, PASS or FAIL,
# and the script exits non-zero on any FAIL.
#
#   bench/picture_bench.sh BUILD_DIR
#
# Environment (defaults in brackets):
#   RUNS [20]  SHARP_WAIT [2]  SCENES [scroll,drag,slideshow,idle]  DURATION [5]
#   ENCODERS [zstd,vp8,vp9,h264,h265]  HOG [the number of cores; 0: no hog]
#   OUT  result folder   [$TMPDIR/kelto-picture-bench/<date-time>]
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
OUT=${OUT:-${TMPDIR:-/tmp}/kelto-picture-bench/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$OUT"

nscenes=$(tr ',' '\n' <<<"$SCENES" | grep -c .)
nenc=$(tr ',' '\n' <<<"$ENCODERS" | grep -c .)
# Each run is bounded by scene_bench.sh; the hog by the whole of them.
HOG_SECONDS=$((RUNS * (180 + nenc * (90 + nscenes * (${DURATION%.*} + 20 + ${SHARP_WAIT%.*})))))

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
    echo "date: $(date -Is)"; echo "nproc: $(nproc); hog: $HOG busy loops at nice $(nice)"
    echo "loadavg at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "runs: $RUNS; scenes: $SCENES x ${DURATION}s; encoders: $ENCODERS; sharp within ${SHARP_WAIT}s"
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
/usr/bin/python3 "$HERE/picture_report.py" --runs "$RUNS" --encoders "$ENCODERS" --scenes "$SCENES" \
    --sharp-wait "$SHARP_WAIT" "$OUT/runs.jsonl" | tee "$OUT/table.txt"
