#!/usr/bin/python3
"""The scene figures through the real service and its agent, and the goal ratios.

service_scene_report.py BASELINE.jsonl SERVICE.jsonl [--md] [--vnc-pss DIR]

BASELINE.jsonl: the VNC settings of the same run (vnc/measure.py); SERVICE.jsonl: the lines of
kelto_service_scene_bench. Prints per (encoder, scene) the bytes, the picture at the end of the
one-second tail, the time from the freeze until the picture was sharp (38 dB; zstd: identical)
and the memory of service and agent; then the ratios:

- idle: each encoder's bytes over x11vnc's on the idle scene (its zrle setting, else its
  cheapest), goal at most 10;
- sharp: each encoder's time to a sharp picture after scroll and drag, goal at most 1 s;
- scroll: each lossy encoder's bytes over the cheapest VNC setting whose picture is no
  better than that encoder's (scene_report.py's reference), goal at most 1.0;
- memory: service and agent with one client on the scroll scene (peak), goal under 100 MB, and
  after the client left over idle, goal at most 1.10.

Then the goals against both VNC servers of the same run, each with PASS or FAIL (a goal whose
baseline is missing from the run is left out):

- scroll: every lossy encoder's bytes at most 1.0x x0vncserver's zrle, and H.264's and H.265's
  at most 1.5x x11vnc's zrle;
- slideshow: VP8's, VP9's and H.265's bytes at most 1.0x x11vnc's tightjpeg, with a picture of
  at least 37 dB at the end of the tail;
- idle: every encoder's bytes at most 10x x11vnc's (its zrle setting);
- viewers (kelto_service_scene_bench --viewers): what each viewer beyond the first adds to
  service and agent (peak PSS), at most 8 MB;
- churn (--sessions, --churn-seconds): every process of the service from after the first
  session to after the last, at most 1 MB or 2 % more;
- memory: one client of every encoder (service and agent, peak PSS on the scroll scene)
  at most 4x x0vncserver's peak PSS while it served (the largest of its settings; the
  *.pss_peak_kb files that scene_bench.sh leaves in DIR).
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scene_report import fmt_psnr, load, quality, reference, setting, table  # noqa: E402

LOSSY = ("vp8", "vp9", "h264", "h265")


def kelto_quality(r):
    v = r.get("psnr_db")
    if v == "lossless":
        return math.inf
    return None if v is None else float(v)


def fmt_final(v):
    if v is None:
        return "-"
    return "lossless" if v == "lossless" else f"{float(v):.1f}"


def main():
    md = "--md" in sys.argv
    args = sys.argv[1:]
    if "--vnc-pss" in args:
        del args[args.index("--vnc-pss") + 1]
    paths = [a for a in args if not a.startswith("--")]
    vnc = {}
    for r in load(paths[0]):
        r["q"] = quality(r, "snap_identical")
        vnc.setdefault(r["scene"], []).append(r)
    lines = load(paths[1])
    scenes = [r for r in lines if r.get("server") == "kelto-service"]
    memory = [r for r in lines if r.get("kind") == "memory"]
    sessions = [r for r in lines if r.get("kind") == "sessions"]

    if scenes:
        rows = [["encoder", "scene", "KiB/s", "PSNR dB at 1 s", "sharp after s", "PSNR dB at end",
                 "PSS peak MB"]]
        for r in scenes:
            sharp = r.get("sharp_after_s")
            rows.append([r["encoding"], r["scene"], f"{r['bytes_per_s'] / 1024:.1f}",
                         fmt_psnr(kelto_quality(r)), "never" if sharp is None else f"{sharp:.2f}",
                         fmt_final(r.get("psnr_final_db")), f"{r.get('pss_peak_kb', 0) / 1024:.1f}"])
        table(rows, md)
        print()

    rows = [["goal", "encoder", "Kelto", "baseline", "ratio", "met"]]
    # Idle bytes against x11vnc.
    idle_vnc = [r for r in vnc.get("idle", []) if r.get("server") == "x11vnc"]
    base = next((r for r in idle_vnc if r.get("encoding") == "zrle"), None)
    if base is None and idle_vnc:
        base = min(idle_vnc, key=lambda r: r["bytes_per_s"])
    for r in scenes:
        if r["scene"] != "idle" or base is None:
            continue
        b = base["bytes_per_s"]
        ratio = r["bytes_per_s"] / b if b else math.inf
        rows.append(["idle bytes ≤10× x11vnc", r["encoding"], f"{r['bytes_per_s'] / 1024:.2f} KiB/s",
                     f"{setting(base)} {b / 1024:.2f} KiB/s",
                     "inf" if math.isinf(ratio) else f"{ratio:.1f}", "yes" if ratio <= 10 else "no"])
    # Sharp within a second after scroll and drag.
    for r in scenes:
        if r["scene"] not in ("scroll", "drag"):
            continue
        sharp = r.get("sharp_after_s")
        goal = "identical" if r["encoding"] == "zstd" else f"{r.get('sharp_db') or 38:g} dB"
        rows.append([f"{r['scene']}: sharp ≤1 s", r["encoding"],
                     "never" if sharp is None else f"{sharp:.2f} s", f"{goal} within 1 s", "-",
                     "yes" if sharp is not None and sharp <= 1.0 else "no"])
    # Scroll bytes of every lossy encoder (the goal holds for the best of them).
    for r in scenes:
        if r["scene"] != "scroll" or r["encoding"] not in LOSSY:
            continue
        q = kelto_quality(r)
        ref, reached = reference(vnc.get("scroll", []), q)
        if ref is None:
            continue
        ratio = r["bytes_per_s"] / ref["bytes_per_s"]
        row = ["scroll bytes ≤1.0× VNC at no better picture", r["encoding"],
               f"{r['bytes_per_s'] / 1024:.1f} KiB/s at {fmt_psnr(q)} dB",
               f"{setting(ref)} {ref['bytes_per_s'] / 1024:.1f} KiB/s at {fmt_psnr(ref['q'])} dB",
               f"{ratio:.2f}", ("yes" if ratio <= 1.0 else "no") if reached else "PSNR below"]
        rows.append(row)
    # Memory with one client, and after it left.
    for m in memory:
        idle = m["idle"]["total_kb"]
        peak = m["scroll_peak"]["total_kb"]
        left = m["after_client_left"]["total_kb"]
        rows.append(["memory with a client <100 MB", m["encoding"], f"{peak / 1024:.1f} MB peak",
                     f"idle {idle / 1024:.1f} MB", f"{peak / 1024 / 100:.2f}", "yes" if peak < 100 * 1024 else "no"])
        rows.append(["memory after the client left ≤1.10× idle", m["encoding"], f"{left / 1024:.1f} MB",
                     f"idle {idle / 1024:.1f} MB", f"{left / idle:.2f}" if idle else "-",
                     "yes" if idle and left <= 1.10 * idle else "no"])
    for s in sessions:
        idle = s["idle"]["total_kb"]
        end = s["end"]["total_kb"]
        rows.append([f"memory after {s['sessions']} sessions ≤1.10× idle", s["encoding"],
                     f"{end / 1024:.1f} MB (peak {s['peak']['total_kb'] / 1024:.1f})", f"idle {idle / 1024:.1f} MB",
                     f"{end / idle:.2f}" if idle else "-", "yes" if idle and end <= 1.10 * idle else "no"])
    if len(rows) > 1:
        table(rows, md, left=2)

    vnc_pss = None
    if "--vnc-pss" in sys.argv:
        vnc_pss = x0vncserver_pss_kb(sys.argv[sys.argv.index("--vnc-pss") + 1])
    goals = goal_rows(vnc, scenes, memory, vnc_pss)
    viewers = [r for r in lines if r.get("kind") == "viewers"]
    for v in viewers:
        kb = v["further_viewer_kb"]
        goals.append([f"each further viewer of {v['screen']} ≤8 MB", v["encoding"],
                      f"{kb / 1024:.2f} MB (mean {v['further_viewer_mean_kb'] / 1024:.2f})",
                      f"1 viewer {v['one_peak']['total_kb'] / 1024:.1f} MB, {v['viewers']}: "
                      f"{v['all_peak']['total_kb'] / 1024:.1f} MB", f"{kb / 8192:.2f}",
                      "PASS" if kb <= 8 * 1024 else "FAIL"])
        if vnc_pss:
            one = v["one_peak"]["total_kb"]
            goals.append(["one client ≤4× x0vncserver PSS", v["encoding"], f"{one / 1024:.2f} MB",
                          f"x0vncserver {vnc_pss / 1024:.2f} MB", f"{one / vnc_pss:.2f}",
                          "PASS" if one <= 4 * vnc_pss else "FAIL"])
    for s in sessions:
        for p in s.get("processes", []):
            if not p.get("throughout"):
                continue
            first, last = p["after_first_kb"], p["after_last_kb"]
            growth = last - first
            ok = growth <= s["growth_limit_kb"] or growth <= s["growth_limit_ratio"] * first
            goals.append([f"{p['role']} {p['pid']} flat over {s['sessions']} sessions ({s.get('seconds', 0) / 60:.0f} min)",
                          s["encoding"], f"{last / 1024:.1f} MB ({growth:+d} kB, {p['kb_per_session']:.1f} kB a session)",
                          f"after the first {first / 1024:.1f} MB", f"{last / first:.3f}" if first else "-",
                          "PASS" if ok else "FAIL"])
    if len(goals) > 1:
        print()
        table(goals, md, left=2)


def vnc_setting(vnc, scene, server, encoding):
    return next((r for r in vnc.get(scene, [])
                 if r.get("server") == server and r.get("encoding") == encoding), None)


def x0vncserver_pss_kb(folder):
    """The largest peak PSS of x0vncserver over its settings in |folder|, None without one."""
    peaks = []
    for name in os.listdir(folder):
        if name.startswith("x0vncserver-") and name.endswith(".pss_peak_kb"):
            with open(os.path.join(folder, name)) as f:
                text = f.read().strip()
            if text:
                peaks.append(int(text))
    return max(peaks) if peaks else None


def goal_rows(vnc, scenes, memory, vnc_pss):
    rows = [["goal", "encoder", "Kelto", "baseline", "ratio", "result"]]

    def add(goal, encoding, value, base, base_text, limit, unit, extra_ok=True, extra_text=""):
        ratio = value / base if base else math.inf
        ok = ratio <= limit and extra_ok
        rows.append([goal, encoding, f"{value:.2f} {unit}{extra_text}", f"{base_text} {base:.2f} {unit}",
                     "inf" if math.isinf(ratio) else f"{ratio:.2f}", "PASS" if ok else "FAIL"])

    by = {(r["encoding"], r["scene"]): r for r in scenes}
    x0_scroll = vnc_setting(vnc, "scroll", "x0vncserver", "zrle")
    x11_scroll = vnc_setting(vnc, "scroll", "x11vnc", "zrle")
    x11_slides = vnc_setting(vnc, "slideshow", "x11vnc", "tightjpeg")
    x11_idle = vnc_setting(vnc, "idle", "x11vnc", "zrle")
    for enc in LOSSY:
        r = by.get((enc, "scroll"))
        if r and x0_scroll:
            add("scroll ≤1.0× x0vncserver zrle", enc, r["bytes_per_s"] / 1024,
                x0_scroll["bytes_per_s"] / 1024, "x0vncserver zrle", 1.0, "KiB/s")
    for enc in ("h264", "h265"):
        r = by.get((enc, "scroll"))
        if r and x11_scroll:
            add("scroll ≤1.5× x11vnc zrle", enc, r["bytes_per_s"] / 1024,
                x11_scroll["bytes_per_s"] / 1024, "x11vnc zrle", 1.5, "KiB/s")
    for enc in ("vp8", "vp9", "h265"):
        r = by.get((enc, "slideshow"))
        if r and x11_slides:
            q = kelto_quality(r)
            add("slideshow ≤1.0× x11vnc tightjpeg at ≥37 dB", enc, r["bytes_per_s"] / 1024,
                x11_slides["bytes_per_s"] / 1024, "x11vnc tightjpeg", 1.0, "KiB/s",
                q is not None and q >= 37.0, f" at {fmt_psnr(q)} dB")
    for r in scenes:
        if r["scene"] == "idle" and x11_idle:
            add("idle ≤10× x11vnc zrle", r["encoding"], r["bytes_per_s"] / 1024,
                x11_idle["bytes_per_s"] / 1024, "x11vnc zrle", 10.0, "KiB/s")
    if vnc_pss:
        for m in memory:
            add("one client ≤4× x0vncserver PSS", m["encoding"],
                m["scroll_peak"]["total_kb"] / 1024, vnc_pss / 1024, "x0vncserver", 4.0, "MB")
    return rows


if __name__ == "__main__":
    main()
