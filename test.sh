#!/usr/bin/env bash
# Builds Kelto with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
bash scripts/install_deps.sh
# ccache hits across clones in other folders: CMakeLists.txt sets the base folder per compile.

BUILD_DIR=${KELTO_BUILD_DIR:-build/test}
# Under CI the build folder and the temporary folder lie more than 200 characters deep, so that
# nothing that depends on the depth of a folder (socket addresses, comment or name limits) can
# pass unnoticed. The same depth below the checkout for every clone keeps ccache's hits.
if [ -n "${CI:-}" ] && [ -z "${KELTO_BUILD_DIR:-}" ]; then
  DEEP_DIR=build/ci
  for _ in 1 2 3 4 5 6 7; do DEEP_DIR="$DEEP_DIR/a_folder_as_deep_as_installs_go"; done
  BUILD_DIR="$DEEP_DIR/test"
  export TMPDIR="$ROOT/$DEEP_DIR/tmp"
  mkdir -p "$TMPDIR"
  echo "CI: build folder $ROOT/$BUILD_DIR (${#ROOT} + $(( ${#BUILD_DIR} + 1 )) characters)"
fi
JOBS=${KELTO_JOBS:-$(nproc)}
# Tests mostly wait (for sockets, processes, the display), so twice as many run as there are cores.
TEST_JOBS=${KELTO_TEST_JOBS:-$((JOBS * 2))}

# One build with clang holds the tests, the fuzz targets and the benches: clang compiles these
# files in about two thirds of gcc's time, and no second build is needed for the fuzz targets.
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DKELTO_SANITIZE=ON -DKELTO_BUILD_TESTS=ON -DKELTO_BUILD_BENCH=ON -DKELTO_BUILD_FUZZ=ON
# The tests and what they run; the fuzz targets and the benches are not part of it (see below).
cmake --build "$BUILD_DIR" -j "$JOBS"

# Services the tests need: an X server, then an audio server.
source scripts/test_env.sh
kelto_start_test_services
trap kelto_stop_test_services EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# The offscreen platform opens a GLX context on the display when it can; no test draws with
# OpenGL, and Mesa's driver, unloaded at exit, leaves allocations that LeakSanitizer can no longer
# match to a library (a leak report in every process that ends through exit()).
export QT_QPA_OFFSCREEN_NO_GLX=${QT_QPA_OFFSCREEN_NO_GLX:-1}

status=0
# The fuzz targets and the benches are built while the tests run, at the lowest priority: the
# tests spend much of their time waiting (for sockets, processes, the display), and the build
# takes only the time they leave. The fuzzers themselves run after the tests.
late_build_log=$(mktemp)
nice -n 19 cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers benches >"$late_build_log" 2>&1 &
late_build_pid=$!

# A test that fails is run once more (tests on the shared display and loopback sockets feel a
# loaded two-core runner); the first failure stays in the output.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$TEST_JOBS" --timeout 300 \
  --repeat until-pass:2 || status=$?

if wait "$late_build_pid"; then
  KELTO_FUZZ_BUILD_DIR="$BUILD_DIR" bash scripts/run_fuzzers.sh run || status=1
else
  echo "The fuzz targets' or the benches' build failed"; tail -n 100 "$late_build_log"
  status=1
fi
rm -f "$late_build_log"
exit $status
