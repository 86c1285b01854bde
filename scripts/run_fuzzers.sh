#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly on a fresh corpus
# (plus its seed folder when one exists). Called by test.sh; exits non-zero on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}

BUILD_DIR=${KELTO_FUZZ_BUILD_DIR:-build/fuzz}
SECONDS_PER_TARGET=${KELTO_FUZZ_SECONDS:-20}
# The whole run is bounded: the per-target time shrinks as targets are added.
TOTAL_SECONDS=${KELTO_FUZZ_TOTAL_SECONDS:-300}
JOBS=${KELTO_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DKELTO_SANITIZE=ON -DKELTO_BUILD_FUZZ=ON -DKELTO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers

count=$(grep -c . "$BUILD_DIR/fuzzers.txt" || true)
if [ "$count" -gt 0 ] && [ $((SECONDS_PER_TARGET * count)) -gt "$TOTAL_SECONDS" ]; then
  SECONDS_PER_TARGET=$((TOTAL_SECONDS / count))
  [ "$SECONDS_PER_TARGET" -ge 5 ] || SECONDS_PER_TARGET=5
fi

status=0
passed=0
failed=0
while IFS=$'\t' read -r name binary; do
  [ -n "$name" ] || continue
  corpus=$(mktemp -d)
  seeds=()
  for dir in $(find . -path ./build -prune -o -type d -name "${name}_corpus" -print); do seeds+=("$dir"); done
  echo "fuzz: $name (${SECONDS_PER_TARGET}s)"
  if ASAN_OPTIONS=detect_leaks=1 "$binary" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
       -rss_limit_mb=4096 -print_final_stats=0 -artifact_prefix="$corpus.artifact-" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
    passed=$((passed + 1))
  else
    echo "fuzz: $name FAILED"; tail -n 60 "$corpus.log"
    failed=$((failed + 1)); status=1
  fi
  rm -rf "$corpus" "$corpus.log" "$corpus".artifact-*
done < "$BUILD_DIR/fuzzers.txt"

echo "fuzz: $passed passed, $failed failed"
exit $status
