"""scripts/trace-report.sh (installed: zq7-trace-report): the firmware engine figures of a Perfetto
trace, and a check that the trace is whole (see usage() for the command line)."""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The wrapper's own name, which the user typed: "trace-report.sh" in the checkout,
# "zq7-trace-report" installed.
PROGRAM = os.environ.get("ZQ7_TRACE_REPORT_PROGRAM") or "trace-report.sh"
NAME = PROGRAM.removesuffix(".sh")
HERE = os.path.dirname(os.path.abspath(__file__))


def usage():
    return f"""usage: {PROGRAM} [--json] [--tools DIR] [--] TRACE

What a firmware engineer asks of a trace: per engine track (the "PreProc", "VCoreIdc1" and
"VCoreIdc2" thread of each codec instance, with the session zq7sim named for it: its number,
name, kind, codec and size) its busy time and share of the window, its frames, and
per stage (a slice name without its "(<id>)"): count and p50 / p95 / max duration. And whether the
trace is whole: it reports what Perfetto's importer found lost or wrong.

  TRACE            a Perfetto protobuf trace; - reads it from standard input
  --json           the figures as JSON (with "problems"), not as text
  --tools DIR      the folder of trace_processor_shell, one of Perfetto's tools (default:
                   $ZQ7_PERFETTO_TOOLS, then the PATH)
  --help, -h       this text
  --version        the project's version

Exit status: 0 the trace is whole; 1 it is not (data loss or error statistics, packets the
importer skipped, slices never ended: each counted on standard error; the figures are still
printed, and cover only what survived), or standard output failed; 2 bad command line, a TRACE
that cannot be read or is not a Perfetto protobuf trace, or no trace_processor_shell.
"""


class Refusal(Exception):
    """One line for the user, exit 2."""


def version():
    # Installed, a VERSION file lies beside it; in the checkout, the project's CMakeLists.txt.
    try:
        with open(os.path.join(HERE, "VERSION"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        pass
    try:
        with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
            match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


def parse_args(argv):
    options = {"json": False, "tools": None, "trace": None}
    positional = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        i += 1
        if arg == "--":
            positional.extend(argv[i:])
            break
        if arg == "-" or not arg.startswith("-"):
            positional.append(arg)
            continue
        name, has_value, value = arg.partition("=")
        if name in ("--help", "-h", "--version", "--json"):
            if has_value:
                raise Refusal(f"{name} takes no value")
            if name == "--json":
                options["json"] = True
            else:
                options[name.lstrip("-")[0]] = True  # 'h' or 'v'
        elif name == "--tools":
            if not has_value:
                if i >= len(argv):
                    raise Refusal("--tools needs a folder")
                value = argv[i]
                i += 1
            options["tools"] = value
        else:
            raise Refusal(f"unknown option {name} (see {PROGRAM} --help)")
    if options.get("h") or options.get("v"):
        return options
    if len(positional) != 1:
        raise Refusal(f"give one trace file (see {PROGRAM} --help)")
    options["trace"] = positional[0]
    return options


def find_trace_processor(tools):
    """--tools DIR alone when given; else $ZQ7_PERFETTO_TOOLS, then the PATH."""
    from_env = os.environ.get("ZQ7_PERFETTO_TOOLS")
    folder = tools if tools is not None else from_env
    if folder:
        path = os.path.join(folder, "trace_processor_shell")
        if os.access(path, os.X_OK) and os.path.isfile(path):
            return path
    if tools is not None:
        raise Refusal(f"no trace_processor_shell in {tools} (see {PROGRAM} --help)")
    found = shutil.which("trace_processor_shell")
    if found:
        return found
    where = f"in $ZQ7_PERFETTO_TOOLS ({from_env}) or on the PATH" if from_env else "on the PATH"
    raise Refusal(f"no trace_processor_shell {where}: it is one of Perfetto's tools; name their "
                  f"folder with --tools DIR or ZQ7_PERFETTO_TOOLS (see {PROGRAM} --help)")


def check_readable(path, shown, what):
    """Refuses a trace that cannot be read or holds nothing; shown and what name it to the user
    ("the file", or "the input" for standard input, copied to path)."""
    try:
        with open(path, "rb") as f:
            first = f.read(1)
    except OSError as e:
        raise Refusal(f"{shown}: {e.strerror}") from None
    if not first:
        raise Refusal(f"{shown}: not a Perfetto trace ({what} is empty)")


def run_queries(tp, trace, shown):
    result = subprocess.run([tp, "-q", os.path.join(HERE, "trace_report.sql"), "--", trace],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            errors="replace")
    if result.returncode != 0:
        reason = "trace_processor could not read it"
        match = re.search(r"failed to read trace file(?: \(path: .*?\))?: (.*?)(?: \(ERR:\w+\))?$",
                          result.stderr, re.MULTILINE)
        if match:
            reason = match.group(1).strip()
        raise Refusal(f"{shown}: not a Perfetto trace ({reason})")
    return [r for r in csv.reader(io.StringIO(result.stdout)) if len(r) == 9][1:]


def ms(ns):
    return f"{ns / 1e6:.3f}"


def describe(problems, unended):
    parts = [f"{p['value']} {p['name']}" + (f"[{p['idx']}]" if p["idx"] else "") for p in problems]
    if unended:
        parts.append(f"{unended} slice{'s' if unended != 1 else ''} never ended")
    return ", ".join(parts)


def report(rows, as_json, out):
    trace_type = ""
    window = {"start_ns": 0, "duration_ns": 0}
    tracks = {}
    problems = []
    unended = 0
    for kind, thread, tid, stage, a, b, c, d, key in rows:
        if kind == "trace_type":
            trace_type = stage
        elif kind == "problem":
            problems.append({"name": thread, "idx": stage, "severity": key, "value": int(a)})
        elif kind == "unended":
            unended = int(a)
        elif kind == "window":
            window = {"start_ns": int(a), "duration_ns": int(b)}
        elif kind == "track":
            session = {"number": int(c), "name": stage} if int(c) else None
            tracks[key] = {"thread": thread, "tid": int(tid), "session": session,
                           "busy_ns": int(a), "frames": int(b), "stages": []}
        elif kind == "stage":
            tracks[key]["stages"].append({"stage": stage, "count": int(a), "p50_ns": int(b),
                                          "p95_ns": int(c), "max_ns": int(d)})
    if trace_type != "proto":
        read_as = f"trace_processor reads it as {trace_type}" if trace_type else "no packets"
        raise Refusal(f"not a Perfetto protobuf trace ({read_as})")
    ordered = sorted(tracks.values(), key=lambda t: (t["thread"], t["tid"]))
    span = window["duration_ns"]
    for track in ordered:
        track["share"] = round(track["busy_ns"] / span, 6) if span else 0.0
    whole = not problems and unended == 0
    if as_json:
        json.dump({"window": window, "tracks": ordered, "complete": whole,
                   "problems": problems, "unended_slices": unended}, out, indent=2)
        out.write("\n")
        return whole, describe(problems, unended)
    # A trace that lost data says so where its figures begin: its window may be short.
    note = "" if whole else " (an incomplete trace: these figures cover only what survived)"
    out.write(f"window: {ms(span)} ms{note}\n")
    for track in ordered:
        session = track["session"]
        whose = f", session {session['number']}: {session['name']}" if session else ""
        out.write(f"{track['thread']} (tid {track['tid']}{whose}): busy {ms(track['busy_ns'])} ms, "
                  f"{100 * track['share']:.1f}% of the window, {track['frames']} frames\n")
        if track["stages"]:
            width = max(5, *(len(s["stage"]) for s in track["stages"]))
            out.write(f"  {'stage':<{width}}  {'count':>6}  {'p50 ms':>9}  {'p95 ms':>9}  "
                      f"{'max ms':>9}\n")
            for s in track["stages"]:
                out.write(f"  {s['stage']:<{width}}  {s['count']:>6}  {ms(s['p50_ns']):>9}  "
                          f"{ms(s['p95_ns']):>9}  {ms(s['max_ns']):>9}\n")
    return whole, describe(problems, unended)


def error(message):
    sys.stderr.write(f"{NAME}: {message}\n")


def main(argv):
    try:
        options = parse_args(argv)
    except Refusal as e:
        error(str(e))
        return 2
    out = io.StringIO()
    if options.get("h"):
        out.write(usage())
    elif options.get("v"):
        out.write(f"{NAME} (libzq7_utils) {version()}\n")
    else:
        trace = options["trace"]
        shown = "standard input" if trace == "-" else trace
        temporary = None
        try:
            tp = find_trace_processor(options["tools"])
            if trace == "-":
                temporary = tempfile.NamedTemporaryFile(prefix="trace-report.", delete=False)
                shutil.copyfileobj(sys.stdin.buffer, temporary)
                temporary.close()
                trace = temporary.name
            check_readable(trace, shown, "the file" if temporary is None else "the input")
            rows = run_queries(tp, trace, shown)
            try:
                whole, problems = report(rows, options["json"], out)
            except Refusal as e:
                raise Refusal(f"{shown}: {e}") from None
        except Refusal as e:
            error(str(e))
            return 2
        finally:
            if temporary is not None:
                os.unlink(temporary.name)
        if not whole:
            error(f"{shown}: incomplete trace: {problems}")
    status = write_out(out.getvalue())
    if status != 0:
        return status
    return 0 if options.get("h") or options.get("v") or whole else 1


def write_out(text):
    """Writes the report; a reader that went away is not an error worth a line."""
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        quiet_stdout()
        return 1
    except OSError as e:
        quiet_stdout()
        error(f"standard output: {e.strerror}")
        return 1
    return 0


def quiet_stdout():
    # Python flushes stdout again at exit; point it where that cannot fail.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
