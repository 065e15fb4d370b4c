#!/usr/bin/env python3
"""Runs the benchmark executables of bench/ and prints every keel/peer ratio as one Markdown table,
beside its target where the project has set one.

Each executable runs once with its benchmarks randomly interleaved and repeated; the figure of a
benchmark is the median CPU time of its repetitions. Every benchmark name is read as
(group, implementation, argument); each keel implementation of a group and argument is divided by
every peer of the same group and argument. A ratio below 1.0 means keel is faster.

    tools/bench_ratios.py [--repetitions N] [--min-time S] [--filter REGEX] [EXECUTABLE...]

Without executables it runs every build/bench/*_bench. --filter keeps the rows whose label matches.
Benchmarks timed by the wall clock (UseRealTime: threads, child processes, sockets) are compared
by it; with KEEL_BENCH_TIME=real every benchmark is.
"""
import argparse
import glob
import json
import os
import re
import subprocess
import sys

# How the names of each executable's benchmarks read: (regex, group, implementation, argument),
# the last three as templates over the match's groups. The first regex that matches a name wins;
# names that match none are left out of the table.
SLASH = [(r"^([^/]+)/([^/]+)/?(.*)$", r"\1", r"\2", r"\3")]
NAMES = {
    "alloc_bench": SLASH,
    "fmt_bench": SLASH,
    "panic_bench": SLASH,
    "coll_bench": [
        (r"^BM_Sort<(KeelSort|StdSort|BoostPdq|HwyVQSort), (true|false)>/(.*)$", r"Sort unstable \2", r"\1", r"\3"),
        (r"^BM_Sort<(KeelStable|StdStable|BoostSpin|BoostFlatStable), (true|false)>/(.*)$", r"Sort stable \2",
         r"\1", r"\3"),
        (r"^BM_(\w+)<(Keel\w*)(?:, (true|false))?>/?(.*)$", r"\1 \3", r"\2", r"\4"),
        (r"^BM_(\w+)<(\w+(?:<[^<>]*(?:<[^<>]*>)?[^<>]*>)?)(?:, (true|false))?>/?(.*)$", r"\1 \3", r"\2", r"\4"),
        (r"^BM_(Keel|Highway)Sip<(true|false)>/?(.*)$", r"Sip \2", r"\1", r"\3"),
    ],
    "io_bench": [
        (r"^BM_keel_read_to_end_(empty|exact)_vec/?(.*)$", r"read_to_end \1", "keel", r"\2"),
        (r"^BM_fread_loop_vector_(growing)/?(.*)$", r"read_to_end empty", "fread_loop", r"\2"),
        (r"^BM_(fread_loop|ifstream)_vector_(exact)/?(.*)$", r"read_to_end \2", r"\1", r"\3"),
        (r"^BM_keel_write_all_1k_pipe/?(.*)$", "write_all_1k_pipe", "keel", r"\1"),
        (r"^BM_write_loop_1k_pipe/?(.*)$", "write_all_1k_pipe", "write_loop", r"\1"),
    ],
    "num_bench": [
        (r"^BM_(shortest|fixed6|fixed17|exp17|exp3|parse)_(keel(?:_flt2dec_grisu|_bare)?|fmtlib|snprintf|to_chars|double_conversion|fast_float|from_chars|strtod)_(\w+?)(?:/(.*))?$",
         r"\1_\3", r"\2", r"\4"),
        (r"^BM_int_(keel|from_chars|strtoull|strtol)_(\w+?)(?:/(.*))?$", r"int_parse_\2", r"\1", r"\3"),
    ],
    "stdio_bench": [
        (r"^BM_bufreader_read_line/?(.*)$", "read_line", "keel", r"\1"),
        (r"^BM_getline(\w*)/?(.*)$", "read_line", r"getline\1", r"\2"),
        (r"^BM_println_line_buffered/?(.*)$", "line_buffered", "keel", r"\1"),
        (r"^BM_printf_line_buffered/?(.*)$", "line_buffered", "printf", r"\1"),
        (r"^BM_bufwriter_locked_stdout/?(.*)$", "fully_buffered", "keel", r"\1"),
        (r"^BM_(printf|fmt_print|cout)_fully_buffered/?(.*)$", "fully_buffered", r"\1", r"\2"),
    ],
    "text_bench": [
        (r"^BM_(from_utf8|memchr|memrchr|count_chars)_(\w+?)/(.*)$", r"\1", r"\2", r"\3"),
        (r"^BM_search_keel/(.*)$", "search", "keel_two_way", r"\1"),
        (r"^BM_find_keel/(.*)$", "search", "keel", r"\1"),
        (r"^BM_search_(\w+)/(.*)$", "search", r"\1", r"\2"),
    ],
    "thread_bench": [(r"^BM_(\w+?)_(\w+)/?(.*)$", r"\1", r"\2", r"\3")],
    "backtrace_bench": [(r"^BM_(Capture50|Symbolize20_cold|Symbolize20_warm)_(\w+)/?(.*)$", r"\1", r"\2", r"\3")],
}
# Arguments shown by name: the input shapes of the sorting benchmarks.
SORT_SHAPES = ["random", "sorted", "reversed", "all_equal", "few_distinct", "nearly_sorted", "almost_sorted",
               "sorted_tail", "sawtooth"]


def tidy_arg(exe, group, arg):
    # Benchmark settings in the name are not arguments.
    arg = "/".join(p for p in arg.split("/") if p and not re.match(r"^(min_time|iterations|repeats):|^(real_time|process_time|manual_time)$", p))
    if exe == "coll_bench" and group.startswith("Sort") and re.match(r"^\d+/", arg):
        shape, rest = arg.split("/", 1)
        arg = SORT_SHAPES[int(shape)] + "/" + rest if int(shape) < len(SORT_SHAPES) else arg
    return arg


GENERIC = [(r"^BM_(\w+?)_(keel\w*|Keel\w*)/?(.*)$", r"\1", r"\2", r"\3"),
           (r"^BM_(\w+?)_(\w+)/?(.*)$", r"\1", r"\2", r"\3")] + SLASH

# Targets: (executable, regex over "group[/argument]", regex over the peer, target ratio).
TARGETS = [
    ("text_bench", r"^from_utf8/1", r"simdjson", 1.5),
    ("text_bench", r"^search/[45]$", r"memmem", 1.2),
    ("text_bench", r"^memr?chr/", r"glibc", 1.1),
    ("num_bench", r"^shortest_(f64|f32|short)", r"fmtlib|to_chars", 1.2),
    ("num_bench", r"^exp17_", r"to_chars", 1.5),
    ("num_bench", r"^(fixed17|exp3)_(big|f64)", r"to_chars", 1.5),
    ("coll_bench", r"^OrderedIterate", r"AbslBTree", 1.1),
    ("coll_bench", r"^OrderedInsert", r"AbslBTree", 1.0),
    ("coll_bench", r"^HashHit", r"AbslFlat<absl::Hash<u64>>", 1.8),
    ("coll_bench", r"^Sort stable false/nearly_sorted", r"StdStable", 0.2),
    ("coll_bench", r"^Sort unstable false/random", r"BoostPdq", 1.0),
    ("thread_bench", r"^Uncontended", r"StdMutex", 1.05),
    ("thread_bench", r"^Contended", r"StdMutex", 1.0),
    ("panic_bench", r"^enter", r"std", 1.5),
    ("panic_bench", r"^unwind/10$", r"std", 1.1),
    ("stdio_bench", r"^line_buffered", r"printf", 1.0),
    ("stdio_bench", r"^read_line", r"getline", 1.1),
    ("alloc_bench", r"^cstring_make/(64|1024)", r"std", 1.3),
    ("fs_bench", r".", r"std", 1.0),
    ("process_bench", r"^spawn_wait", r"posix_spawnp", 1.1),
    ("net_bench", r"^parse", r"inet_pton", 1.0),
    ("net_bench", r"^(tcp|udp)", r"raw", 1.05),
    ("chan_bench", r"^chan_throughput/4", r"mutex", 0.5),
    ("chan_bench", r"^chan_throughput", r"moodycamel", 1.5),
    ("backtrace_bench", r"^Capture50", r"glibc", 1.2),
]

UNIT = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
TIME = "real_time" if os.environ.get("KEEL_BENCH_TIME") == "real" else "cpu_time"


def parse_name(exe, name):
    for rx, group, impl, arg in NAMES.get(exe, GENERIC):
        m = re.match(rx, name)
        if m:
            g = " ".join(m.expand(group).split())
            return g, m.expand(impl), tidy_arg(exe, g, m.expand(arg))
    return None


def is_keel(impl):
    return impl.lower().startswith("keel")


def target_for(exe, label, impl, peer):
    # Targets hold for what users call, not for a form forced for comparison.
    if re.search(r"portable|two_way|flt2dec|bare", impl):
        return None
    for e, lrx, prx, t in TARGETS:
        if e == exe and re.search(lrx, label) and re.search(prx, peer):
            return t
    return None


def run(path, reps, min_time):
    cmd = [path, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
           "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={min_time}"]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return json.loads(out)["benchmarks"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("executables", nargs="*")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.1)
    ap.add_argument("--filter", default="")
    a = ap.parse_args()
    exes = a.executables or sorted(glob.glob(os.path.join(os.path.dirname(__file__), "..", "build", "bench", "*_bench")))
    if not exes:
        print("no benchmark executables; build them with tools/run bench", file=sys.stderr)
        return 2
    print("| executable | benchmark | keel | keel (ns) | peer | peer (ns) | keel/peer | target |")
    print("|---|---|---|---:|---|---:|---:|---:|")
    met = missed = 0
    for path in exes:
        exe = os.path.basename(path)
        times = {}  # (group, arg) -> {impl: [cpu ns]}
        for b in run(path, a.repetitions, a.min_time):
            if b.get("run_type") == "aggregate":
                continue
            parsed = parse_name(exe, b.get("run_name", b["name"]))
            if not parsed:
                continue
            group, impl, arg = parsed
            # Benchmarks timed by the wall clock (UseRealTime) are compared by it.
            key = "real_time" if "/real_time" in b.get("run_name", b["name"]) else TIME
            times.setdefault((group, arg), {}).setdefault(impl, []).append(b[key] * UNIT[b["time_unit"]])

        def order(k):
            return (k[0], int(k[1]) if k[1].isdigit() else 0, k[1])

        for key in sorted(times, key=order):
            impls = times[key]
            label = key[0] + ("/" + key[1] if key[1] else "")
            if a.filter and not re.search(a.filter, label):
                continue
            median = {i: sorted(ts)[len(ts) // 2] for i, ts in impls.items()}
            for k in (i for i in impls if is_keel(i)):
                for p in (i for i in impls if not is_keel(i)):
                    r = median[k] / median[p]
                    t = target_for(exe, label, k, p)
                    mark = ""
                    if t is not None:
                        ok = r <= t
                        met += ok
                        missed += not ok
                        mark = f"≤ {t:g} {'met' if ok else 'missed'}"
                    print(f"| {exe} | {label} | {k} | {median[k]:,.1f} | {p} | {median[p]:,.1f} | {r:.2f} | {mark} |")
        sys.stdout.flush()
    print(f"\ntargets met: {met}, missed: {missed}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
