#!/usr/bin/env python3
"""Runs every benchmark in bench/ against a built tree and prints one table.

Each benchmark prints its figures as `KIVO_FIGURE {json}` lines (bench_figure.h,
bench_figure.py): metric, ours, reference, unit, ratio, goal, met and how it was measured. The
few that print JSON of their own (Google Benchmark's, the shell benchmarks') are read here.
Called by scripts/bench, which builds the tree and makes the fixtures first.

Usage: run_benchmarks.py --build BUILD_DIR --fixture FIXTURE_DIR [--quick] [--logs DIR]
"""

import argparse
import json
import os
import platform
import re
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def cache_values(build):
    values = {}
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"([A-Za-z0-9_]+):[A-Z]+=(.*)", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


def git(*args):
    try:
        return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def loadavg():
    return " ".join("%.2f" % x for x in os.getloadavg())


def figure_lines(text):
    out = []
    for line in text.splitlines():
        if line.startswith("KIVO_FIGURE "):
            try:
                out.append(json.loads(line[len("KIVO_FIGURE "):]))
            except ValueError:
                pass
    return out


def google_benchmark_figures(text):
    """pcm_mixer_bench with --benchmark_format=json: the share of one core per benchmark."""
    start = text.find("{")
    data = json.loads(text[start:]) if start >= 0 else {}
    out = []
    rows = data.get("benchmarks", [])
    # With repetitions, the medians stand for their runs.
    if any(b.get("aggregate_name") == "median" for b in rows):
        rows = [b for b in rows if b.get("aggregate_name") == "median"]
    for b in rows:
        pct = b.get("core_pct")
        if pct is None:
            continue
        # The library reports the counter per second of iteration time ("s" suffix).
        out.append({"metric": "%s, %% of one core while recording" % b["run_name"],
                    "ours": pct, "reference": None, "unit": "%", "ratio": None,
                    "goal": "", "met": None,
                    "method": "in process, Google Benchmark, one iteration = one second of audio"})
    return out


def json_lines(text):
    out = []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("{") and line.endswith("}"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    return out


def stop_to_ready_figures(text):
    out = []
    for r in json_lines(text):
        if "audio_sec" not in r:
            continue
        took = r.get("stop_to_ready_sec")
        out.append({"metric": "stop to ready, %g s recording (status %s)" % (
                        r["audio_sec"], r.get("status")),
                    "ours": took if took is not None else r.get("ended_after_sec"),
                    "reference": r["audio_sec"], "unit": "s", "ratio": r.get("ratio_to_audio"),
                    "goal": "", "met": None,
                    "method": "whole processes: kivo-cli record --from-adts --sync against a "
                              "fresh kivo-devserver; clock from the stopped event to exit; one run"})
    return out


def transcribe_figures(text):
    out = []
    for r in json_lines(text):
        if "new_over_old" not in r:
            continue
        out.append({"metric": "dev server transcription of %g min: a recogniser per thread / four"
                              % (r["audio_sec"] / 60),
                    "ours": r["new_sec"], "reference": r["old_sec"], "unit": "s",
                    "ratio": r["new_over_old"], "goal": "", "met": None,
                    "method": "whole processes (kivo-devserver transcribe), best of the rounds"})
    return out


def benchmarks(build, fixture, quick):
    b = os.path.join(build, "bench")
    cli = os.path.join(build, "cli", "kivo-cli")
    all_aac = os.path.join(fixture, "all.aac")
    offscreen = {"QT_QPA_PLATFORM": "offscreen"}
    py = sys.executable
    if quick:
        return [
            ("adts_scan", [b + "/adts_scan_bench", "--fixture=" + all_aac,
                           "--benchmark_repetitions=7"], {}, None, 120),
            ("audio_pipeline", [py, HERE + "/audio_pipeline_bench.py", cli, fixture,
                                "--runs", "3"], {}, None, 300),
            ("vad_trim", [py, HERE + "/vad_trim_bench.py", cli, fixture, "--runs", "1",
                          "--minutes", "60", "--silenceremove-minutes", "10",
                          "--silenceremove-runs", "1"], {}, None, 300),
            ("remux_split", [b + "/remux_split_bench", "--fixture", fixture, "--runs", "2"], {},
             None, 120),
            ("sha256", [b + "/sha256_bench", "--mib", "256", "--runs", "3"], {}, None, 120),
            ("capture_pipeline", [b + "/capture_pipeline_bench", "--minutes", "5"], {}, None, 300),
            ("pcm_mixer", [b + "/pcm_mixer_bench", "--benchmark_format=json",
                           "--benchmark_min_time=0.2"], {}, google_benchmark_figures, 120),
            ("home_start", [b + "/home_start_bench", "3"], offscreen, None, 180),
            ("mindmap_tab", [b + "/mindmap_tab_bench", "3"], offscreen, None, 120),
            ("transcript_tab", [b + "/transcript_tab_bench", "3"], offscreen, None, 120),
        ]
    return [
        ("adts_scan", [b + "/adts_scan_bench", "--fixture=" + all_aac], {}, None, 300),
        ("audio_pipeline", [py, HERE + "/audio_pipeline_bench.py", cli, fixture, "--runs", "5"],
         {}, None, 900),
        ("vad_trim", [py, HERE + "/vad_trim_bench.py", cli, fixture, "--runs", "3"], {}, None,
         1200),
        ("remux_split", [b + "/remux_split_bench", "--fixture", fixture], {}, None, 300),
        ("sha256", [b + "/sha256_bench"], {}, None, 300),
        ("capture_pipeline", [b + "/capture_pipeline_bench", "--minutes", "30"], {}, None, 900),
        ("pcm_mixer", [b + "/pcm_mixer_bench", "--benchmark_format=json",
                       "--benchmark_repetitions=5"], {}, google_benchmark_figures, 300),
        ("offline_search", [b + "/offline_search_bench"], {}, None, 1800),
        ("home_start", [b + "/home_start_bench"], offscreen, None, 600),
        ("note_page", [b + "/note_page_bench"], offscreen, None, 600),
        ("mindmap_tab", [b + "/mindmap_tab_bench"], offscreen, None, 300),
        ("transcript_tab", [b + "/transcript_tab_bench"], offscreen, None, 300),
        ("stop_to_ready", ["bash", HERE + "/stop_to_ready.sh", "60,900", build], {},
         stop_to_ready_figures, 1800),
        ("transcribe_speed", ["bash", HERE + "/transcribe_speed.sh", build, "15"], {},
         transcribe_figures, 1800),
    ]


def cell(value, unit=""):
    if value is None:
        return "-"
    if isinstance(value, (int, float)):
        magnitude = abs(value)
        text = ("%.0f" % value if magnitude >= 1000 else "%.1f" % value if magnitude >= 100
                else "%.2f" % value if magnitude >= 1 else "%.3f" % value)
        return text + (" " + unit if unit else "")
    return str(value)


def print_table(rows):
    headers = ["metric", "ours", "reference", "ratio", "goal", "met"]
    table = []
    for r in rows:
        met = r.get("met")
        table.append([r["metric"], cell(r.get("ours"), r.get("unit", "")),
                      cell(r.get("reference"), r.get("unit", "")), cell(r.get("ratio")),
                      r.get("goal") or "-", "-" if met is None else ("yes" if met else "NO")])
    widths = [max(len(h), *(len(t[i]) for t in table)) if table else len(h)
              for i, h in enumerate(headers)]
    line = "  ".join(h.ljust(w) for h, w in zip(headers, widths))
    print(line)
    print("-" * len(line))
    for t in table:
        print("  ".join(v.ljust(w) for v, w in zip(t, widths)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--logs")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    fixture = os.path.abspath(args.fixture)
    logs = os.path.abspath(args.logs or os.path.join(build, "bench-logs"))
    os.makedirs(logs, exist_ok=True)
    cache = cache_values(build)

    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    try:
        compiler_version = subprocess.run([compiler, "--version"], capture_output=True,
                                          text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        compiler_version = compiler
    build_type = cache.get("CMAKE_BUILD_TYPE", "")
    flags = " ".join(x for x in (cache.get("CMAKE_CXX_FLAGS", ""),
                                 cache.get("CMAKE_CXX_FLAGS_" + build_type.upper(), "")) if x)
    commit = git("rev-parse", "HEAD")
    dirty = git("status", "--porcelain", "--untracked-files=no")
    cores = os.cpu_count()
    usable = len(os.sched_getaffinity(0))
    load_before = loadavg()
    started = time.monotonic()

    rows = []
    methods = []
    failures = []
    for name, argv, extra_env, parse, timeout in benchmarks(build, fixture, args.quick):
        print("bench: %s ..." % name, file=sys.stderr, flush=True)
        env = dict(os.environ, **extra_env)
        env.setdefault("KIVO_BENCH_FIXTURE", fixture)
        t0 = time.monotonic()
        log = os.path.join(logs, name + ".log")
        try:
            proc = subprocess.run(argv, cwd=ROOT, env=env, capture_output=True, text=True,
                                  timeout=timeout, stdin=subprocess.DEVNULL)
            out, err, rc = proc.stdout, proc.stderr, proc.returncode
        except subprocess.TimeoutExpired as e:
            out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
            err = "timed out after %d s" % timeout
            rc = None
        took = time.monotonic() - t0
        with open(log, "w") as f:
            f.write("$ %s\n\n%s\n--- stderr ---\n%s" % (" ".join(shlex.quote(a) for a in argv),
                                                          out, err))
        figures = (parse or figure_lines)(out)
        for fig in figures:
            rows.append(fig)
            if fig.get("method") and (name, fig["method"]) not in methods:
                methods.append((name, fig["method"]))
        status = "ok" if rc == 0 else ("timed out" if rc is None else "exit %d" % rc)
        if rc != 0 or not figures:
            failures.append("%s: %s%s (log: %s)" % (name, status,
                                                    "" if figures else ", no figures", log))
        print("bench: %s %s in %.0f s, %d figures" % (name, status, took, len(figures)),
              file=sys.stderr, flush=True)
    load_after = loadavg()

    print()
    print("Kivo AI benchmarks (%s)" % ("--quick: a reduced set" if args.quick else "full set"))
    print("commit:   %s%s" % (commit or "unknown", " (with uncommitted changes)" if dirty else ""))
    print("machine:  %d cores (%d usable), %s, %s" % (cores, usable, platform.machine(),
                                                      platform.platform()))
    print("load avg: before %s, after %s (1, 5, 15 min)" % (load_before, load_after))
    print("compiler: %s" % compiler_version)
    print("build:    %s, CXX flags: %s" % (build_type, flags or "(none)"))
    print("fixture:  %s" % fixture)
    print("took:     %.0f s" % (time.monotonic() - started))
    print()
    print_table(rows)
    print()
    print("How each benchmark measures:")
    for name, method in methods:
        print("  %-16s %s" % (name, method))
    print("Logs: %s" % logs)
    if failures:
        print("\nBenchmarks that did not finish cleanly:")
        for f in failures:
            print("  " + f)
    missed = [r["metric"] for r in rows if r.get("met") is False]
    print("\nGoals met: %d of %d" % (sum(1 for r in rows if r.get("met")),
                                    sum(1 for r in rows if r.get("met") is not None)))
    if missed:
        print("Not met: " + "; ".join(missed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
