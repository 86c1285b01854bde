#!/usr/bin/python3
"""The last picture of every run: per encoder and scene, the runs whose picture reached the
stream's quality within the wait after the scene stopped (kelto_service_scene_bench's
sharp_after_s: its sharp_db, by default what the encoder's picture settled at in a run without
the hog; zstd identical), with PASS when every run did.

picture_report.py --runs N --encoders a,b --scenes a,b --sharp-wait S RUNS.jsonl [--md]

A run that produced no line for an (encoder, scene) counts as failed. Exit status 1 on any FAIL.
"""
import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene_report import table  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--encoders", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--sharp-wait", type=float, required=True)
    parser.add_argument("--md", action="store_true")
    parser.add_argument("path")
    args = parser.parse_args()

    results = {}
    with open(args.path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            r = json.loads(line)
            if r.get("server") != "kelto-service":
                continue
            results[(r["encoding"], r["scene"], r.get("run"))] = r

    rows = [["encoder", "scene", "sharp dB", "runs sharp in time", "slowest s", "worst final dB", "result"]]
    failed = False
    for enc in args.encoders.split(","):
        for scene in args.scenes.split(","):
            good = 0
            slowest = 0.0
            worst = None
            sharp_db = None
            for run in range(1, args.runs + 1):
                r = results.get((enc, scene, run))
                if r is None:
                    slowest = float("inf")
                    continue
                sharp = r.get("sharp_after_s")
                sharp_db = r.get("sharp_db", sharp_db)
                final = r.get("psnr_final_db")
                value = float("inf") if final in (None, "lossless") else float(final)
                if final is not None and (worst is None or value < worst):
                    worst = value
                if sharp is None or sharp > args.sharp_wait:
                    slowest = float("inf")
                    continue
                good += 1
                slowest = max(slowest, sharp)
            ok = good == args.runs
            failed |= not ok
            rows.append([enc, scene, "identical" if enc == "zstd" else ("-" if sharp_db is None else f"{sharp_db:.1f}"),
                         f"{good}/{args.runs}",
                         "never" if slowest == float("inf") else f"{slowest:.2f}",
                         "-" if worst is None else ("lossless" if worst == float("inf") else f"{worst:.1f}"),
                         "PASS" if ok else "FAIL"])
    table(rows, args.md)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
