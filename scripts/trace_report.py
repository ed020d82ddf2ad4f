"""Formats the rows of trace_report.sql (CSV on stdin) as text, or as JSON with argument 1."""

import csv
import json
import sys


def ms(ns):
    return f"{ns / 1e6:.3f}"


def main():
    as_json = sys.argv[1:] == ["1"]
    rows = list(csv.reader(sys.stdin))[1:]
    window = {"start_ns": 0, "duration_ns": 0}
    tracks = {}
    for kind, thread, tid, stage, a, b, c, d, key in (r for r in rows if len(r) == 9):
        if kind == "window":
            window = {"start_ns": int(a), "duration_ns": int(b)}
        elif kind == "track":
            tracks[key] = {"thread": thread, "tid": int(tid), "busy_ns": int(a),
                           "frames": int(b), "stages": []}
        elif kind == "stage":
            tracks[key]["stages"].append({"stage": stage, "count": int(a), "p50_ns": int(b),
                                          "p95_ns": int(c), "max_ns": int(d)})
    ordered = sorted(tracks.values(), key=lambda t: (t["thread"], t["tid"]))
    span = window["duration_ns"]
    for track in ordered:
        track["share"] = round(track["busy_ns"] / span, 6) if span else 0.0
    if as_json:
        json.dump({"window": window, "tracks": ordered}, sys.stdout, indent=2)
        print()
        return 0
    print(f"window: {ms(span)} ms")
    for track in ordered:
        print(f"{track['thread']} (tid {track['tid']}): busy {ms(track['busy_ns'])} ms, "
              f"{100 * track['share']:.1f}% of the window, {track['frames']} frames")
        if track["stages"]:
            width = max(5, *(len(s["stage"]) for s in track["stages"]))
            print(f"  {'stage':<{width}}  {'count':>6}  {'p50 ms':>9}  {'p95 ms':>9}  {'max ms':>9}")
            for s in track["stages"]:
                print(f"  {s['stage']:<{width}}  {s['count']:>6}  {ms(s['p50_ns']):>9}  "
                      f"{ms(s['p95_ns']):>9}  {ms(s['max_ns']):>9}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
