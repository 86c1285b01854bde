#!/usr/bin/env bash
# Runs kelto_tcp_channel_bench of two Release builds alternately at 64 KiB and prints, for each
# build and cipher, the median channel_over_plain ratio with its range and the median rates.
# On a loaded machine single runs swing widely; medians of alternating runs compare fairly.
#   bench/tcp_channel_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [RUNS]
set -euo pipefail
before=$1
after=$2
runs=${3:-10}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

for i in $(seq 1 "$runs"); do
  for build in "$before" "$after"; do
    "$build/bench/kelto_tcp_channel_bench" --benchmark_filter=65536 2>/dev/null | grep '^BM_' |
      sed -E 's/.*channel_MBps=([0-9.k]+) channel_over_plain=([0-9.]+) (channel_s=[0-9.]+ )?plain_MBps=([0-9.k]+) (plain_s=[0-9.]+ )?(.*)/\6 \2 \1 \4/' |
      sed "s|^|$build |" >>"$out"
  done
done

python3 - "$out" "$before" "$after" <<'PY'
import statistics
import sys

rows = [line.split() for line in open(sys.argv[1])]

def rate(text):
    return float(text[:-1]) * 1000 if text.endswith("k") else float(text)

for label, build in (("before", sys.argv[2]), ("after", sys.argv[3])):
    for cipher in ("AES256_GCM", "CHACHA20_POLY1305"):
        picked = [r for r in rows if r[0] == build and r[1] == cipher]
        if not picked:
            continue
        ratios = [float(r[2]) for r in picked]
        print(f"{label:6s} {cipher:18s} channel_over_plain median {statistics.median(ratios):.2f} "
              f"(min {min(ratios):.2f}, max {max(ratios):.2f}, runs {len(ratios)}) "
              f"channel {statistics.median(rate(r[3]) for r in picked):.0f} MB/s "
              f"plain {statistics.median(rate(r[4]) for r in picked):.0f} MB/s")
PY
