#!/usr/bin/python3
"""Kelto's scene figures beside the VNC baseline of the same run.

scene_report.py BASELINE.jsonl KELTO.jsonl [--md] [--vnc]

BASELINE.jsonl holds one line per (VNC server, encoding setting, scene). The best VNC settings
of a scene are those no other setting beats on both counts (fewer or as many bytes with as good
or a better picture, PSNR after the scene). For each Kelto (encoder, scene) the reference is
the best setting at Kelto's quality: of the best settings whose picture is no better than
Kelto's (a lossless Kelto picture matches every setting), the one with the fewest bytes. When
every best setting left a better picture than Kelto, the reference is the one with the lowest
PSNR, and the row is marked "PSNR below". `bytes ×VNC` is Kelto's bytes per second over the reference's (below 1:
Kelto sends less); the goal column says whether Kelto sent at most half ("idle": at most the
reference's bytes plus 1 KiB/s, near zero). `CPU ×VNC` is encoder time per second over the
reference server's CPU per second.

--vnc prints the baseline alone: every VNC setting per scene.
"""
import json
import math
import sys


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.startswith("{")]


def quality(rec, identical_key):
    """PSNR in dB, infinity when identical, None when unknown."""
    if rec.get(identical_key):
        return math.inf
    v = rec.get("psnr_db")
    return None if v is None else float(v)


def fmt_psnr(q):
    if q is None:
        return "-"
    return "lossless" if math.isinf(q) else f"{q:.1f}"


def setting(rec):
    return f"{rec.get('server', '?')} {rec.get('encoding', '?')}"


def reference(vnc_rows, kelto_q):
    """The best VNC setting at Kelto's quality, and whether Kelto's PSNR reaches it."""
    known = [r for r in vnc_rows if r["q"] is not None and r.get("bytes_per_s")]
    known = [r for r in known
             if not any(o is not r and o["q"] >= r["q"] and o["bytes_per_s"] <= r["bytes_per_s"]
                        and (o["q"] > r["q"] or o["bytes_per_s"] < r["bytes_per_s"])
                        for o in known)]
    if not known or kelto_q is None:
        return None, False
    matched = [r for r in known if r["q"] <= kelto_q]
    if matched:
        return min(matched, key=lambda r: r["bytes_per_s"]), True
    return min(known, key=lambda r: r["q"]), False


def table(rows, md, left=2):
    if md:
        print("| " + " | ".join(rows[0]) + " |")
        print("|" + "|".join("---" if i < left else "---:" for i in range(len(rows[0]))) + "|")
        for row in rows[1:]:
            print("| " + " | ".join(row) + " |")
        return
    w = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for j, row in enumerate(rows):
        print("  ".join(c.ljust(w[i]) if i < left else c.rjust(w[i]) for i, c in enumerate(row)))
        if j == 0:
            print("  ".join("-" * x for x in w))


def main():
    md = "--md" in sys.argv
    only_vnc = "--vnc" in sys.argv
    paths = [a for a in sys.argv[1:] if not a.startswith("--")]
    vnc = {}
    for r in load(paths[0]):
        r["q"] = quality(r, "snap_identical")
        vnc.setdefault(r["scene"], []).append(r)

    if only_vnc:
        rows = [["VNC setting", "scene", "KiB/s", "PSNR dB", "server CPU %"]]
        for scene, recs in vnc.items():
            for r in sorted(recs, key=lambda r: r["bytes_per_s"]):
                rows.append([setting(r), scene, f"{r['bytes_per_s'] / 1024:.1f}",
                             fmt_psnr(r["q"]), f"{100 * r.get('server_cpu_per_s', 0):.1f}"])
        table(rows, md)
        return

    rows = [["encoder", "scene", "KiB/s", "PSNR dB", "best VNC setting at that PSNR", "VNC KiB/s",
             "VNC PSNR dB", "bytes ×VNC", "goal", "CPU ×VNC"]]
    for r in load(paths[1]):
        q = quality(r, "lossless")
        ref, reached = reference(vnc.get(r["scene"], []), q)
        ratio = r["bytes_per_s"] / ref["bytes_per_s"] if ref else None
        cpu = (r["encode_cpu_per_s"] / ref["server_cpu_per_s"]
               if ref and ref.get("server_cpu_per_s") and "encode_cpu_per_s" in r else None)
        if ref is None:
            goal = "-"
        elif not reached:
            goal = "PSNR below"
        elif r["scene"] == "idle":
            goal = "yes" if r["bytes_per_s"] <= ref["bytes_per_s"] + 1024 else "no"
        else:
            goal = "yes" if ratio <= 0.5 else "no"
        rows.append([r["encoding"], r["scene"], f"{r['bytes_per_s'] / 1024:.1f}", fmt_psnr(q),
                     setting(ref) if ref else "-",
                     f"{ref['bytes_per_s'] / 1024:.1f}" if ref else "-",
                     fmt_psnr(ref["q"]) if ref else "-",
                     "-" if ratio is None else f"{ratio:.2f}", goal,
                     "-" if cpu is None else f"{cpu:.2f}"])
    table(rows, md)


if __name__ == "__main__":
    main()
