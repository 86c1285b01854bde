#!/usr/bin/python3
"""The last picture of every run: per encoder and scene, the runs whose picture reached the
stream's quality within the wait after the screen stopped (kelto_service_scene_bench's
sharp_after_stop_s, or sharp_after_s from the scene's stop where a line has no other: its
sharp_db, by default what the encoder's picture settled at in a run without the hog; zstd
identical), with PASS when every run did. The screen's stop is the scene's, or later when the X
server, beside the hog, still drew the scene's end after it.

picture_report.py --runs N --encoders a,b --scenes a,b --sharp-wait S [--reference REF.jsonl
                  --margin DB] RUNS.jsonl [--md]

A scene does not always end on the same picture: under the hog the slideshow's viewer may be
stopped before it has drawn the slide it was told to show, and the run ends on the slide
before, whose stream quality is another. With --reference (the run without the hog), a run
whose screen differs from the reference's is judged against the quality its own picture
settled at by the end of the bench's follow, less --margin: the time from the stop after which
the picture stayed at least that good (from its psnr_timeline). Such runs are counted apart
("other last screen", with the lowest settled figure, which shows whether that picture was the
screen's).

A run that produced no line for an (encoder, scene) counts as failed. Exit status 1 on any FAIL.
Beside it: of the runs not sharp in time, those sharp later (within the bench's follow, with the
latest time) and those never sharp; the latest time after the stop at which the screen stood
still (the reference picture is taken then), the runs whose screen still changed after that
(their figures measured against an older screen), and the latest last packet after the stop.
"""
import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene_report import table  # noqa: E402


def read(path):
    results = {}
    try:
        lines = open(path).read().splitlines()
    except OSError:
        return results
    for line in lines:
        line = line.strip()
        if not line:
            continue
        r = json.loads(line)
        if r.get("server") != "kelto-service":
            continue
        results[(r["encoding"], r["scene"], r.get("run"))] = r
    return results


def db(value):
    return float("inf") if value == "lossless" else (None if value is None else float(value))


def settled_after(timeline, threshold):
    """Seconds from the stop after which the picture stayed at least |threshold|, or None."""
    at = None
    for t, value in timeline:
        value = db(value)
        if value is not None and value >= threshold:
            if at is None:
                at = t
        else:
            at = None
    return None if at is None else max(0.0, at)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--encoders", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--sharp-wait", type=float, required=True)
    parser.add_argument("--reference")
    parser.add_argument("--margin", type=float, default=0.3)
    parser.add_argument("--md", action="store_true")
    parser.add_argument("path")
    args = parser.parse_args()

    results = read(args.path)
    reference = {(e, s): r for (e, s, _), r in read(args.reference).items()} if args.reference else {}

    rows = [["encoder", "scene", "sharp dB", "runs sharp in time", "slowest s", "worst final dB",
             "late (latest s)", "never", "other last screen", "screen still s", "screen moved",
             "last packet s", "result"]]
    failed = False
    for enc in args.encoders.split(","):
        for scene in args.scenes.split(","):
            good = 0
            slowest = 0.0
            worst = None
            sharp_db = None
            still = []
            moved = 0
            last_packet = []
            late = []
            never = 0
            other = []
            ref_screen = reference.get((enc, scene), {}).get("screen")
            for run in range(1, args.runs + 1):
                r = results.get((enc, scene, run))
                if r is None:
                    slowest = float("inf")
                    continue
                if r.get("screen_still_after_s") is not None:
                    still.append(r["screen_still_after_s"])
                moved += bool(r.get("screen_moved"))
                if r.get("last_packet_after_s") is not None:
                    last_packet.append(r["last_packet_after_s"])
                # From the screen's own stop where the bench gives it: beside the hog the X
                # server may still draw the scene's end well after the scene stopped.
                stopped = r.get("screen_stopped_after_s") or 0.0
                sharp = r.get("sharp_after_stop_s", r.get("sharp_after_s"))
                sharp_db = r.get("sharp_db", sharp_db)
                final = r.get("psnr_final_db")
                value = db(final)
                if value is not None and (worst is None or value < worst):
                    worst = value
                if (enc != "zstd" and ref_screen and r.get("screen") and r["screen"] != ref_screen
                        and "psnr_timeline" in r and db(r.get("psnr_followed_db")) is not None):
                    settled = db(r["psnr_followed_db"])
                    other.append(settled)
                    sharp = settled_after(r["psnr_timeline"], settled - args.margin)
                    if sharp is not None:
                        sharp = max(0.0, sharp - stopped)
                if sharp is None or sharp > args.sharp_wait:
                    slowest = float("inf")
                    if sharp is None:
                        never += 1
                    else:
                        late.append(sharp)
                    continue
                good += 1
                slowest = max(slowest, sharp)
            ok = good == args.runs
            failed |= not ok
            rows.append([enc, scene, "identical" if enc == "zstd" else ("-" if sharp_db is None else f"{sharp_db:.1f}"),
                         f"{good}/{args.runs}",
                         "never" if slowest == float("inf") else f"{slowest:.2f}",
                         "-" if worst is None else ("lossless" if worst == float("inf") else f"{worst:.1f}"),
                         f"{len(late)} ({max(late):.2f})" if late else "0", str(never),
                         f"{len(other)} ({min(other):.1f})" if other else "0",
                         f"{max(still):.2f}" if still else "-", str(moved),
                         f"{max(last_packet):.2f}" if last_packet else "-",
                         "PASS" if ok else "FAIL"])
    table(rows, args.md)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
