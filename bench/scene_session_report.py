#!/usr/bin/python3
"""Change-to-wire times of a kelto_scene_bench --session run.

scene_session_report.py KELTO.jsonl

Per (encoder, scene): packets the client received and the time from the start of the capture
that saw a change to the encoded packet's arrival at the client (mean, median, maximum, ms).
"""
import json
import sys


def main():
    rows = [["encoder", "scene", "packets", "mean ms", "p50 ms", "max ms"]]
    with open(sys.argv[1]) as f:
        for line in f:
            if not line.startswith("{"):
                continue
            r = json.loads(line)
            rows.append([r["encoding"], r["scene"], str(r.get("packets_received", "-")),
                         f"{r.get('change_to_wire_ms_mean', 0):.1f}",
                         f"{r.get('change_to_wire_ms_p50', 0):.1f}",
                         f"{r.get('change_to_wire_ms_max', 0):.1f}"])
    w = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for j, row in enumerate(rows):
        print("  ".join(c.ljust(w[i]) if i < 2 else c.rjust(w[i]) for i, c in enumerate(row)))
        if j == 0:
            print("  ".join("-" * x for x in w))


if __name__ == "__main__":
    main()
