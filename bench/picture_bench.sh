#!/usr/bin/env bash
# The last picture under a CPU hog: every scene with every encoder through the real service and
# its desktop agent (scene_bench.sh with SERVICE=1, no VNC server), RUNS times in a row, while
# busy loops run on every core at the script's priority (the service raises itself above it, to
# nice -10, and its agents to -5; the X server and the scenes stay beside the loops). A run
# passes when, after the scene stops, the client's picture reaches the stream's quality within
# SHARP_WAIT seconds: zstd identical; a lossy encoder the quality its picture settled at in a
# first run of the same scenes without the hog (its final PSNR, less REFERENCE_MARGIN dB),
# which is the 4:2:0 limit of the scene's last picture rather than a fixed figure; a run that
# ended on another picture than that run (see picture_report.py) the quality its own picture
# settled at. The report prints per encoder and scene the runs that passed, PASS or FAIL, and
# the script exits non-zero on any FAIL.
#
#   bench/picture_bench.sh BUILD_DIR
#
# Environment (defaults in brackets):
#   RUNS [20]  SHARP_WAIT [2]  SCENES [scroll,drag,slideshow,idle]  DURATION [5]
#   ENCODERS [zstd,vp8,vp9,h264,h265]  HOG [the number of cores; 0: no hog]
#   OUT  result folder   [$TMPDIR/kelto-picture-bench/<date-time>]
#   SHARP_DB  the qualities instead of the reference run, as scene_bench.sh takes them   [none]
#   REFERENCE_MARGIN [0.3]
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

nscenes=$(tr ',' '\n' <<<"$SCENES" | grep -c .)
nenc=$(tr ',' '\n' <<<"$ENCODERS" | grep -c .)
# Each run is bounded by scene_bench.sh; the hog by the whole of them.
HOG_SECONDS=$((RUNS * (180 + nenc * (90 + nscenes * (${DURATION%.*} + 20 + ${SHARP_WAIT%.*})))))

# The reference: the same scenes once without the hog, each lossy picture followed until it
# settles (5 s); its final PSNR is what "sharp" means for that encoder and scene.
if [ -z "${SHARP_DB:-}" ]; then
    echo "[picture_bench] reference run without the hog" >&2
    OUT="$OUT/reference" VNC_SERVERS= SERVICE=1 SHARP_WAIT=5 KELTO_BENCH_FOLLOW_SECONDS=0 "$HERE/scene_bench.sh" "$BUILD" >"$OUT/reference.txt" 2>&1
    SHARP_DB=$(/usr/bin/python3 - "$OUT/reference/kelto_service.jsonl" "${REFERENCE_MARGIN:-0.3}" <<'PYEOF'
import json, sys
entries = []
try:
    lines = open(sys.argv[1]).read().splitlines()
except OSError:
    lines = []
for line in lines:
    r = json.loads(line)
    final = r.get("psnr_final_db")
    if "scene" not in r or r.get("encoding") == "zstd" or final in (None, "lossless"):
        continue
    entries.append(f"{r['encoding']}:{r['scene']}={float(final) - float(sys.argv[2]):.1f}")
print(",".join(entries))
PYEOF
)
fi
export SHARP_DB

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
    echo "sharp (dB): ${SHARP_DB:-38 for every lossy encoder}"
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
reference=()
[ -s "$OUT/reference/kelto_service.jsonl" ] &&
    reference=(--reference "$OUT/reference/kelto_service.jsonl" --margin "${REFERENCE_MARGIN:-0.3}")
/usr/bin/python3 "$HERE/picture_report.py" --runs "$RUNS" --encoders "$ENCODERS" --scenes "$SCENES" \
    --sharp-wait "$SHARP_WAIT" "${reference[@]}" "$OUT/runs.jsonl" | tee "$OUT/table.txt"
