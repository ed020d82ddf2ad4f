#!/usr/bin/env python3
"""Turns the JSON of zq7_bench into one table: each figure beside its yardstick from the same
run, their ratio, the goal and whether it is met. Medians of the repetitions are used."""

import json
import re
import sys


def load(path):
    with open(path) as f:
        doc = json.load(f)
    runs = {}
    for b in doc["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        # Options such as manual timing or a fixed iteration count show in the name; drop them.
        name = re.sub(r"/(manual_time|real_time|process_time|iterations:\d+|repeats:\d+)", "",
                      b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            runs[name] = {"error": b.get("error_message", "error")}
            continue
        # Without repetitions there is no aggregate: keep the last iteration run.
        if b.get("run_type") == "iteration" and name in runs and "aggregate" in runs[name]:
            continue
        entry = dict(b)
        if b.get("run_type") == "aggregate":
            entry["aggregate"] = True
        runs[name] = entry
    return doc.get("context", {}), runs


UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def ns(run):
    return run["real_time"] * UNIT_NS[run.get("time_unit", "ns")]


def fmt_time(v):
    if v >= 1e6:
        return f"{v / 1e6:.2f} ms"
    if v >= 1e3:
        return f"{v / 1e3:.2f} us"
    return f"{v:.1f} ns"


def fmt_rate(v, unit):
    if v >= 1e9:
        return f"{v / 1e9:.2f} G{unit}"
    if v >= 1e6:
        return f"{v / 1e6:.2f} M{unit}"
    if v >= 1e3:
        return f"{v / 1e3:.1f} k{unit}"
    return f"{v:.0f} {unit}"


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []
        self.missing = []
        self.sdk = None  # the same names measured on the real Perfetto SDK, if it was run

    def get(self, name):
        """The run of `name`, or None with the name noted once under "not measured"."""
        run = self.runs.get(name)
        if run is not None and "error" not in run:
            return run
        noted = name if run is None else f"{name} ({run['error']})"
        if noted not in self.missing:
            self.missing.append(noted)
        return None

    def section(self, title):
        self.rows.append(("section", title))

    def row(self, what, figure, yardstick, ratio, goal="", verdict=""):
        self.rows.append(("row", what, figure, yardstick, ratio, goal, verdict))

    def time_pair(self, what, ours, base, base_label, limit=None, counter=None):
        """Time per operation against a yardstick's; ratio = ours / yardstick (lower is better).
        `counter` names a per-operation time in ns that the benchmark reports itself."""
        a, b = self.get(ours), self.get(base)
        goal = f"<= {limit:.1f}x time" if limit else ""
        if a is None or b is None:
            self.row(what, "not run", base_label, "", goal, "" if limit is None else "NOT RUN")
            return None
        ta = a[counter] if counter else ns(a)
        tb = b[counter] if counter else ns(b)
        r = ta / tb
        verdict = ("PASS" if r <= limit else "FALLS SHORT") if limit else ""
        self.row(what, fmt_time(ta), f"{fmt_time(tb)} {base_label}", f"{r:.2f}x", goal, verdict)
        return r

    def render(self):
        header = ("what", "figure", "yardstick (same run)", "ratio", "goal", "verdict")
        body = [r[1:] for r in self.rows if r[0] == "row"]
        widths = [max(len(str(x[i])) for x in body + [header]) for i in range(6)]
        line = "  ".join("-" * w for w in widths)
        out = ["  ".join(h.ljust(w) for h, w in zip(header, widths)).rstrip(), line]
        for r in self.rows:
            if r[0] == "section":
                out.append(r[1])
            else:
                out.append("  ".join(str(x).ljust(w) for x, w in zip(r[1:], widths)).rstrip())
        return "\n".join(out)


def md5_rows(t):
    t.section("MD5 (MD5Update + MD5Final), throughput; yardstick OpenSSL MD5_Update + MD5_Final")
    for size, label in ((64, "64 B"), (4096, "4 KiB"), (1048576, "1 MiB")):
        a, b = t.get(f"md5/zq7/{size}"), t.get(f"md5/openssl/{size}")
        goal = ">= 0.95x OpenSSL" if size == 1048576 else ""
        if a is None or b is None:
            t.row(f"  MD5 {label}", "not run", "OpenSSL", "", goal, "NOT RUN" if goal else "")
            continue
        r = a["bytes_per_second"] / b["bytes_per_second"]
        verdict = ("PASS" if r >= 0.95 else "FALLS SHORT") if goal else ""
        t.row(f"  MD5 {label}", fmt_rate(a["bytes_per_second"], "B/s"),
              f"{fmt_rate(b['bytes_per_second'], 'B/s')} OpenSSL", f"{r:.2f}x", goal, verdict)
    a, b = t.get("md5/zq7/1048576"), t.get("md5/openssl/1048576")
    if a and b:
        t.row("  MD5 1 MiB, core cycles/byte (est.)", f"{a['core_cycles_per_byte']:.2f}",
              f"{b['core_cycles_per_byte']:.2f} OpenSSL",
              f"{a['core_cycles_per_byte'] / b['core_cycles_per_byte']:.2f}x",
              f"core clock {a['core_hz'] / 1e9:.2f} GHz by add chain")
        t.row("  MD5 1 MiB, TSC ticks/byte", f"{a['ref_ticks_per_byte']:.2f}",
              f"{b['ref_ticks_per_byte']:.2f} OpenSSL",
              f"{a['ref_ticks_per_byte'] / b['ref_ticks_per_byte']:.2f}x",
              f"TSC {a['ref_hz'] / 1e9:.2f} GHz")


def resource_rows(t):
    t.section("commitResources(), logs off, VPU active; yardstick: the same virtual calls on the same resources")
    fixed = t.get("commit/zq7/0")
    if fixed:
        t.row("  commit, no resource (locks, attribute read, two votes)", fmt_time(ns(fixed)), "", "")
    times = {}
    for n in (1, 4, 16, 32):
        times[n] = t.get(f"commit/zq7/{n}")
        t.time_pair(f"  commit, {n} resources", f"commit/zq7/{n}", f"commit/virtual_calls/{n}",
                    "calls", 1.5 if n == 32 else None)
    for n in (1, 32):
        t.time_pair(f"  same calls, a weak ref locked + idle lookup per entry and walk, {n}",
                    f"commit/weak_walks/{n}", f"commit/virtual_calls/{n}", "calls")
    if all(times.values()):
        s_low = (ns(times[16]) - ns(times[1])) / 15
        s_high = (ns(times[32]) - ns(times[16])) / 16
        r = s_high / s_low if s_low > 0 else float("inf")
        t.row("  commit growth per resource, 16->32 vs 1->16", f"{s_high:.1f} ns/res",
              f"{s_low:.1f} ns/res", f"{r:.2f}x", "linear: <= 1.5x", "PASS" if r <= 1.5 else "FALLS SHORT")
    t.section("updateBitrate(), floor unchanged (no vote); yardstick: the same sums over a flat array under a mutex")
    for n in (1, 4, 16, 32):
        t.time_pair(f"  updateBitrate, {n} entries", f"bitrate/zq7/{n}", f"bitrate/flat_array/{n}", "flat")
    t.section("validateAvailableResources(); yardstick: the same virtual calls")
    t.time_pair("  admission, 32 resources", "admission/zq7/32", "admission/virtual_calls/32", "calls")


def trace_rows(t):
    t.section("Trace, recording running")
    t.time_pair("  TraceEvent per call (2 records)", "trace/front_end", "trace/bare_push",
                "bare push", 1.5, counter="ns_per_call")
    t.time_pair("  TraceEvent, calls 200 us apart (workers asleep)", "trace/front_end_paced",
                "trace/bare_push_paced", "bare push", 1.5)
    t.time_pair("  same pushes, no worker thread to wake", "trace/push_no_consumer",
                "trace/bare_push", "bare push", counter="ns_per_call")

    def rate_row(what, name, base, base_label, goal):
        a, b = t.get(name), t.get(base)
        goal_text = ">= 2.00 M/s" if goal else ""
        if a is None or b is None:
            t.row(what, "not run", "", "", goal_text, "NOT RUN" if goal else "")
            return
        r = a["items_per_second"] / b["items_per_second"]
        t.row(what, fmt_rate(a["items_per_second"], "/s"),
              f"{fmt_rate(b['items_per_second'], '/s')} {base_label}", f"{r:.2f}x", goal_text,
              ("PASS" if a["items_per_second"] >= 2e6 else "FALLS SHORT") if goal else "")

    def rate_row_on(table, what, name):
        a = table.get(name)
        t.row(what, fmt_rate(a["items_per_second"], "/s") if a else "not run", "", "")

    rate_row("  worker entries/s (records of 16)", "trace/worker", "trace/direct_events",
             "same events written directly", True)
    rate_row("  same, category off (no recorder cost)", "trace/worker_category_off",
             "trace/direct_events", "same events written directly", False)

    def per_event_row(table, goal=False):
        sdk, worker = table.get("trace/sdk_instant"), table.get("trace/worker")
        label = (sdk or {}).get("label") or "linked SDK"
        what = f"  per event: {label}'s TRACE_EVENT_INSTANT, run-time name"
        if sdk is None or worker is None:
            t.row(what, "not run", "", "")
            return
        a, b = 1e9 / sdk["items_per_second"], 1e9 / worker["items_per_second"]
        # On the real SDK the worker's entries/s are at least half the SDK's own events/s.
        t.row(what, fmt_time(a), f"{fmt_time(b)} per worker entry", f"{a / b:.2f}x",
              ">= 0.50x" if goal else "", ("PASS" if a / b >= 0.5 else "FALLS SHORT") if goal else "")

    per_event_row(t)
    if t.sdk is not None:
        # The benchmarks' second build, on the real SDK: its own run, so its own yardstick.
        rate_row_on(t.sdk, "  worker entries/s on the Perfetto SDK", "trace/worker")
        per_event_row(t.sdk, goal=True)

    for cores, label in (("one_core", "VCoreIdc1"), ("two_cores", "both VCores in turn")):
        a = t.get(f"trace/session_wakeups/{cores}")
        b = t.get(f"trace/session_wakeups_notify_each/{cores}")
        what = f"  worker wake-ups/s, one 60 fps session on {label}"
        if a is None or b is None:
            t.row(what, "not run", "", "", "<= 0.50x", "NOT RUN")
            continue
        wa, wb = a["wakeups_per_s"], b["wakeups_per_s"]
        r = wa / wb if wb > 0 else float("inf")
        t.row(what, f"{wa:.1f}/s", f"{wb:.1f}/s notified per record", f"{r:.2f}x", "<= 0.50x",
              "PASS" if r <= 0.5 else "FALLS SHORT")


def media_rows(t):
    t.section("Media utilities, per call")
    t.time_pair("  FrameRate::get, window 16", "framerate/zq7", "framerate/sorted_array",
                "sorted array", 1.5)
    t.time_pair("  ThroughputFps::get, window 120", "throughputfps/zq7", "throughputfps/ring",
                "ring + running sum", 3.0)
    t.time_pair("  updateGraphicBufferLayout, 3 planes", "layout/zq7", "layout/direct_copy",
                "direct copy")


def logcat_rows(t, src):
    """zq7sim logcat of large logs: time beside grep -c, memory beside a tenth of the log."""
    t.section("zq7sim logcat")
    big, small = src.get("logcat/zq7sim/2000000"), src.get("logcat/zq7sim/200000")
    grep = src.get("logcat/grep/2000000")
    if big is None or grep is None:
        t.row("  logcat 2M lines", "not run", "", "", "<= 3x", "NOT RUN")
    else:
        r = ns(big) / ns(grep)
        t.row("  logcat 2M lines (1 in 50 the library's)", fmt_time(ns(big)),
              f"{fmt_time(ns(grep))} grep -c", f"{r:.2f}x", "<= 3x", "PASS" if r <= 3 else "FALLS SHORT")
    if big is None or small is None:
        t.row("  logcat peak RSS, 200 MB log", "not run", "", "", "<= 1.25x", "NOT RUN")
    else:
        ka, kb = big["peak_rss_kib"], small["peak_rss_kib"]
        t.row("  logcat peak RSS, 200 MB log", f"{ka / 1024:.1f} MiB", f"{kb / 1024:.1f} MiB 20 MB log",
              f"{ka / kb:.2f}x", "<= 1.25x (independent of the length)",
              "PASS" if ka <= 1.25 * kb else "FALLS SHORT")


def memory_rows(t, src, on):
    """The memory rows of `src` (the host layer's run or the real SDK's), written into t."""
    t.section(f"Memory, {on}")
    a, b = src.get("memory/zq7sim_trace"), src.get("memory/zq7sim_no_trace")
    if a is None or b is None:
        t.row("  zq7sim 60 s scenario, peak RSS", "not run", "", "")
    else:
        ka, kb = a["peak_rss_kib"], b["peak_rss_kib"]
        t.row("  zq7sim 60 s scenario with trace, peak RSS", f"{ka / 1024:.1f} MiB",
              f"{kb / 1024:.1f} MiB without trace", f"{ka / kb:.2f}x",
              f"trace file {a.get('trace_bytes', 0) / 1048576:.1f} MiB")
    # The streamed trace: the same peak however long the run, within 64 MiB.
    base = src.get("memory/zq7sim_32_sessions_no_trace")
    longs = [(m, src.get(f"memory/zq7sim_32_sessions_trace/{m}")) for m in (1, 5, 10)]
    if base is None or any(r is None for _, r in longs):
        t.row("  zq7sim 32 sessions with trace, peak RSS", "not run", "", "", "", "NOT RUN")
    else:
        kb = base["peak_rss_kib"]
        for minutes, r in longs:
            ka = r["peak_rss_kib"]
            t.row(f"  zq7sim 32 sessions {minutes:2d} min with trace, peak RSS", f"{ka / 1024:.1f} MiB",
                  f"{kb / 1024:.1f} MiB 10 min without trace", f"{ka / kb:.2f}x",
                  f"<= 64 MiB (trace file {r.get('trace_bytes', 0) / 1048576:.0f} MiB)",
                  "PASS" if ka <= 64 * 1024 else "FALLS SHORT")
        first, last = longs[0][1]["peak_rss_kib"], longs[-1][1]["peak_rss_kib"]
        t.row("  zq7sim 32 sessions with trace, peak RSS 10 min", f"{last / 1024:.1f} MiB",
              f"{first / 1024:.1f} MiB 1 min", f"{last / first:.2f}x",
              "<= 1.25x (independent of the length)", "PASS" if last <= 1.25 * first else "FALLS SHORT")
    # The JSON of every library line, written as the run goes: within 64 MiB too.
    j = src.get("memory/zq7sim_32_sessions_json_vvv")
    if base is None or j is None:
        t.row("  zq7sim 32 sessions 10 min --json -vvv, peak RSS", "not run", "", "",
              "<= 64 MiB", "NOT RUN")
    else:
        kj, kb = j["peak_rss_kib"], base["peak_rss_kib"]
        t.row("  zq7sim 32 sessions 10 min --json -vvv, peak RSS", f"{kj / 1024:.1f} MiB",
              f"{kb / 1024:.1f} MiB 10 min without trace or -v", f"{kj / kb:.2f}x", "<= 64 MiB",
              "PASS" if kj <= 64 * 1024 else "FALLS SHORT")
    f = src.get("memory/zq7sim_fast_json")
    if base is None or f is None:
        t.row("  zq7sim 914 fps 30 min --json, peak RSS", "not run", "", "", "<= 64 MiB", "NOT RUN")
    else:
        kf, kb = f["peak_rss_kib"], base["peak_rss_kib"]
        t.row("  zq7sim 914 fps 30 min --json, peak RSS", f"{kf / 1024:.1f} MiB",
              f"{kb / 1024:.1f} MiB 32 sessions 10 min without trace or -v", f"{kf / kb:.2f}x",
              "<= 64 MiB", "PASS" if kf <= 64 * 1024 else "FALLS SHORT")
    q = src.get("memory/queue_growth")
    if q is None:
        t.row("  worker queue, slow consumer", "not run", "", "", "", "NOT RUN")
    else:
        per, bare = q["heap_per_queued_record"], q["heap_per_bare_record"]
        r = per / bare
        t.row("  worker queue growth per queued record", f"{per:.0f} B", f"{bare:.0f} B record alone",
              f"{r:.2f}x", "<= 1.25x (bounded by what is queued)", "PASS" if r <= 1.25 else "FALLS SHORT")
        peak, produced = q["live_peak_heap_bytes"], q["live_records"]
        r = peak / (produced * bare)
        t.row("  heap peak, running workers behind the producer", f"{peak / 1048576:.1f} MiB",
              f"{produced * bare / 1048576:.1f} MiB all {produced:.0f} records alone", f"{r:.2f}x",
              "<= 1.25x (bounded by what is queued)", "PASS" if r <= 1.25 else "FALLS SHORT")
        leak = q["heap_left_after_drain"]
        t.row("  heap a round leaves after the workers drained", f"{leak:.0f} B",
              f"{bare:.0f} B one record", f"{leak / bare:.2f}x",
              "< 1 record (nothing kept)", "PASS" if leak < bare else "FALLS SHORT")


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: report.py RESULTS.json [REAL_SDK_RESULTS.json]", file=sys.stderr)
        return 2
    context, runs = load(sys.argv[1])
    t = Table(runs)
    if len(sys.argv) == 3:
        t.sdk = Table(load(sys.argv[2])[1])
    md5_rows(t)
    resource_rows(t)
    trace_rows(t)
    media_rows(t)
    if t.sdk is not None:
        memory_rows(t, t.sdk, "on the real Perfetto SDK (zq7sim and the library built on it)")
    memory_rows(t, t, "on the host tracing layer")
    logcat_rows(t, t)
    cpus = context.get("num_cpus", "?")
    mhz = context.get("mhz_per_cpu", "?")
    reps = max((r.get("repetitions", 1) for r in runs.values() if isinstance(r, dict)), default=1)
    print(f"zq7_bench: {cpus} CPUs at {mhz} MHz (nominal), medians of {reps} repetitions, "
          f"interleaved at random")
    print(t.render())
    missing = t.missing + [f"{name} (real SDK)" for name in (t.sdk.missing if t.sdk else [])]
    if missing:
        print("\nnot measured: " + ", ".join(missing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
