#!/usr/bin/python3
"""The last picture of every run: per encoder and scene, the runs whose picture reached the
screen's own picture within the wait after the screen stopped, with PASS when every run did. zstd:
identical. A lossy encoder: the figure kelto_service_scene_bench worked out for the very screen
the run ended on (own_picture_db: that screen coded whole as a stream of its own and sharpened by
every pass, against the screen), less --margin; the time is taken from the run's psnr_timeline,
from the screen's stop until the picture stayed at least that good. A run is never judged
against a figure its own picture settled at, so a picture that stays wrong fails. The screen's
stop is the scene's, or later when the X server, beside the hog, still drew the scene's end
after it.

picture_report.py --runs N --encoders a,b --scenes a,b --sharp-wait S [--margin DB]
                  [--control CONTROL.jsonl] [--hog-nice N] RUNS.jsonl [--md]

With --control (a run of the same scenes without the hog), its time for each encoder and scene,
judged alike, and the slowest run's over it (times under 0.05 s count as 0.05). With --hog-nice
(the busy loops' nice value), a row whose service ran at a higher priority than the loops fails:
the hog then hardly competes with it.

A scene does not always end on the same picture (under the hog the slideshow's viewer may be
stopped before it has drawn the slide it was told to show): "last screens" counts the different
screens the runs ended on; each is judged against its own figure ("own dB": the lowest of them).

A run that produced no line for an (encoder, scene), or no own figure, counts as failed. Exit
status 1 on any FAIL. Beside it: of the runs not sharp in time, those sharp later (within the
bench's follow, with the latest time) and those never sharp; the latest time after the stop at
which the screen stood still (the reference picture is taken then), the runs whose screen still
changed after that (their figures measured against an older screen), the latest last packet
after the stop, and the priorities the service and its agent ran at.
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


def judge(enc, r, margin):
    """Seconds from the screen's stop until the run's picture stayed at the screen's own picture
    (None: never), and that figure (None for zstd, or when the bench had none)."""
    stopped = r.get("screen_stopped_after_s") or 0.0
    if enc == "zstd":
        return r.get("sharp_after_stop_s", r.get("sharp_after_s")), None
    own = db(r.get("own_picture_db"))
    if own is None or "psnr_timeline" not in r:
        return None, None
    sharp = settled_after(r["psnr_timeline"], own - margin)
    return (None if sharp is None else max(0.0, sharp - stopped)), own


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--encoders", required=True)
    parser.add_argument("--scenes", required=True)
    parser.add_argument("--sharp-wait", type=float, required=True)
    parser.add_argument("--margin", type=float, default=0.3)
    parser.add_argument("--control")
    parser.add_argument("--hog-nice", type=int)
    parser.add_argument("--md", action="store_true")
    parser.add_argument("path")
    args = parser.parse_args()

    results = read(args.path)
    control = {(e, s): r for (e, s, _), r in read(args.control).items()} if args.control else {}

    rows = [["encoder", "scene", "own dB", "runs sharp in time", "slowest s", "worst final dB",
             "late (latest s)", "never", "last screens", "screen still s", "screen moved",
             "last packet s", "service / agent nice", "control s", "slowest / control", "result"]]
    failed = False
    for enc in args.encoders.split(","):
        for scene in args.scenes.split(","):
            good = 0
            slowest = 0.0
            worst = None
            own_lowest = None
            still = []
            moved = 0
            last_packet = []
            late = []
            never = 0
            screens = set()
            nices = set()
            above_hog = False
            for run in range(1, args.runs + 1):
                r = results.get((enc, scene, run))
                if r is None:
                    slowest = float("inf")
                    continue
                if r.get("screen"):
                    screens.add(r["screen"])
                nices.add(f"{r.get('service_nice')} / {r.get('agent_nice')}")
                # A service above the hog's priority is hardly slowed by it: such a run does not
                # measure the service under the hog.
                if args.hog_nice is not None and r.get("service_nice") is not None:
                    above_hog |= r["service_nice"] < args.hog_nice
                if r.get("screen_still_after_s") is not None:
                    still.append(r["screen_still_after_s"])
                moved += bool(r.get("screen_moved"))
                if r.get("last_packet_after_s") is not None:
                    last_packet.append(r["last_packet_after_s"])
                final = r.get("psnr_final_db")
                value = db(final)
                if value is not None and (worst is None or value < worst):
                    worst = value
                sharp, own = judge(enc, r, args.margin)
                if own is not None:
                    own_lowest = own if own_lowest is None else min(own_lowest, own)
                if sharp is None or sharp > args.sharp_wait:
                    slowest = float("inf")
                    if sharp is None:
                        never += 1
                    else:
                        late.append(sharp)
                    continue
                good += 1
                slowest = max(slowest, sharp)
            c = control.get((enc, scene))
            control_s = judge(enc, c, args.margin)[0] if c else None
            ok = good == args.runs and not above_hog
            failed |= not ok
            rows.append([enc, scene, "identical" if enc == "zstd" else ("-" if own_lowest is None else f"{own_lowest:.1f}"),
                         f"{good}/{args.runs}",
                         "never" if slowest == float("inf") else f"{slowest:.2f}",
                         "-" if worst is None else ("lossless" if worst == float("inf") else f"{worst:.1f}"),
                         f"{len(late)} ({max(late):.2f})" if late else "0", str(never),
                         str(len(screens)),
                         f"{max(still):.2f}" if still else "-", str(moved),
                         f"{max(last_packet):.2f}" if last_packet else "-",
                         ", ".join(sorted(nices)) or "-",
                         "-" if control_s is None else f"{control_s:.2f}",
                         "-" if control_s is None or slowest == float("inf") else f"{slowest / max(control_s, 0.05):.2f}",
                         "FAIL (service above the hog)" if above_hog else ("PASS" if ok else "FAIL")])
    table(rows, args.md)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
