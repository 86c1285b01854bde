#!/usr/bin/python3
"""Kelto's scene figures beside the VNC baseline of the same run.

scene_report.py BASELINE.jsonl KELTO.jsonl [--md]

Per (encoder, scene): bytes per second and their ratio to the baseline's (below 1: Kelto sends
less), PSNR of the client's picture and the baseline's, encoder time per frame, and encoder
CPU per second over the baseline server's CPU per second (below 1: Kelto works less).
"""
import json
import sys


def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.startswith("{")]


def psnr(rec, identical_key):
    if rec.get(identical_key):
        return "lossless"
    v = rec.get("psnr_db")
    return "-" if v is None else f"{v:.1f}"


def main():
    md = "--md" in sys.argv
    paths = [a for a in sys.argv[1:] if a != "--md"]
    base = {r["scene"]: r for r in load(paths[0])}
    rows = [["encoder", "scene", "KiB/s", "bytes ×VNC", "PSNR dB", "VNC PSNR dB",
             "enc ms/frame", "frames/s", "CPU ×VNC"]]
    for r in load(paths[1]):
        b = base.get(r["scene"], {})
        ratio = r["bytes_per_s"] / b["bytes_per_s"] if b.get("bytes_per_s") else None
        cpu = (r["encode_cpu_per_s"] / b["server_cpu_per_s"]
               if b.get("server_cpu_per_s") else None)
        rows.append([r["encoding"], r["scene"], f"{r['bytes_per_s'] / 1024:.1f}",
                     "-" if ratio is None else f"{ratio:.2f}", psnr(r, "lossless"),
                     psnr(b, "snap_identical") if b else "-", f"{r['encode_ms_per_frame']:.1f}",
                     f"{r['frames_per_s']:.1f}", "-" if cpu is None else f"{cpu:.2f}"])
    if md:
        print("| " + " | ".join(rows[0]) + " |")
        print("|" + "|".join("---" if i < 2 else "---:" for i in range(len(rows[0]))) + "|")
        for row in rows[1:]:
            print("| " + " | ".join(row) + " |")
        return
    w = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for j, row in enumerate(rows):
        print("  ".join(c.ljust(w[i]) if i < 2 else c.rjust(w[i]) for i, c in enumerate(row)))
        if j == 0:
            print("  ".join("-" * x for x in w))


if __name__ == "__main__":
    main()
