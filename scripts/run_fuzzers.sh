#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly on a fresh corpus
# (plus its seed folder when one exists). Exits non-zero on any finding. With the argument "build"
# it only builds them; with "run" it only runs those of KELTO_FUZZ_BUILD_DIR, built already
# (test.sh builds them in its test build, beside the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}

BUILD_DIR=${KELTO_FUZZ_BUILD_DIR:-build/fuzz}
# Only what the fuzz targets link is built, its files compiled in units of eight as in the test
# build (KELTO_FUZZ_UNITY_BATCH=1: each alone).
SECONDS_PER_TARGET=${KELTO_FUZZ_SECONDS:-20}
# The whole run is bounded: the per-target time shrinks as targets are added.
TOTAL_SECONDS=${KELTO_FUZZ_TOTAL_SECONDS:-300}
JOBS=${KELTO_JOBS:-$(nproc)}

if [ "${1:-}" != run ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DKELTO_SANITIZE=ON -DKELTO_BUILD_FUZZ=ON -DKELTO_BUILD_TESTS=OFF -DKELTO_BUILD_BENCH=OFF \
    -DKELTO_UNITY_BATCH="${KELTO_FUZZ_UNITY_BATCH:-8}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers
fi
[ "${1:-}" != build ] || exit 0

count=$(grep -c . "$BUILD_DIR/fuzzers.txt" || true)
if [ "$count" -gt 0 ] && [ $((SECONDS_PER_TARGET * count)) -gt "$TOTAL_SECONDS" ]; then
  SECONDS_PER_TARGET=$((TOTAL_SECONDS / count))
  [ "$SECONDS_PER_TARGET" -ge 5 ] || SECONDS_PER_TARGET=5
fi

# Targets run side by side, KELTO_JOBS at a time (most of a target's time is its own process), each
# for its own share of the time; a target's result is printed when it ends.
results=$(mktemp -d)
run_target() {
  local name=$1 binary=$2 corpus dir
  local -a seeds=()
  corpus=$(mktemp -d)
  for dir in $(find . -path ./build -prune -o -type d -name "${name}_corpus" -print); do seeds+=("$dir"); done
  if ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
       -rss_limit_mb=4096 -print_final_stats=0 -artifact_prefix="$corpus.artifact-" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
    echo "fuzz: $name passed (${SECONDS_PER_TARGET}s)"
    touch "$results/$name.passed"
  else
    { echo "fuzz: $name FAILED"; tail -n 60 "$corpus.log"; }
    touch "$results/$name.failed"
  fi
  rm -rf "$corpus" "$corpus.log" "$corpus".artifact-*
}

while IFS=$'\t' read -r name binary; do
  [ -n "$name" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  run_target "$name" "$binary" &
done < "$BUILD_DIR/fuzzers.txt"
wait

passed=$(find "$results" -name '*.passed' | wc -l)
failed=$(find "$results" -name '*.failed' | wc -l)
rm -rf "$results"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$count" ]
