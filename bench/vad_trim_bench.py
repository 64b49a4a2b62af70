#!/usr/bin/env python3
"""Silence trimming with the native voice-activity detector against ffmpeg decoding the same audio.

`kivo-cli trim` decodes every AAC frame of the recording (libavcodec, chunks side by side on
all cores), scores each frame's speech probability and cuts the pauses. The reference is what
any decoder-based detector must pay at least: `ffmpeg -threads 1 -i all.aac -f null -`, one
core decoding the same audio and throwing it away. Both run as whole processes on the
3-hour meeting fixture of bench/make_meeting_fixture.py (or its first MINUTES with --minutes),
warm page cache, rounds interleaved after one untimed warm-up round; figures are medians.

Goals: kivo-cli trim takes at most 1.5x ffmpeg's decode time; its peak memory (max RSS) stays
under 2x the input's size.

Second, against what a user would otherwise run to drop the silences: ffmpeg's silenceremove
filter, which decodes and re-encodes (`ffmpeg -i in.aac -af silenceremove=... -c:a aac -b:a 64k
out.m4a`). Re-encoding three hours takes minutes, so this pair runs on the fixture's first
--silenceremove-minutes (default 30; both sides the same audio), interleaved, medians.
Goal: kivo-cli trim at least 20x faster.

Usage: vad_trim_bench.py KIVO_CLI [FIXTURE_DIR] [--runs 3] [--minutes M]
                         [--silenceremove-minutes M] [--silenceremove-runs N]
"""

import argparse
import glob
import json
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_figure import print_figure  # noqa: E402

SPEED_GOAL = 1.5  # kivo-cli trim time / ffmpeg decode time
SILENCEREMOVE_GOAL = 20.0  # ffmpeg silenceremove + AAC re-encode time / kivo-cli trim time
SILENCEREMOVE_FILTER = "silenceremove=stop_periods=-1:stop_duration=0.5:stop_threshold=-50dB"
RSS_GOAL = 2.0  # kivo-cli max RSS / input bytes
CHUNK_SECONDS = 30
GNU_TIME = shutil.which("time")


def run(argv, work, env=None):
    """Wall time, max RSS (bytes), stdout and stderr of one whole-process run."""
    rss_path = os.path.join(work, "rss.txt")
    measured = [GNU_TIME, "-f", "%M", "-o", rss_path] + argv if GNU_TIME else argv
    t0 = time.monotonic()
    proc = subprocess.run(measured, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    wall = time.monotonic() - t0
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(argv[:6]),
                                          proc.stderr.decode(errors="replace")[-2000:]))
    if GNU_TIME:
        with open(rss_path) as f:
            rss = int(f.read().split()[-1]) * 1024
    else:
        rss = 0
    return wall, rss, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def build_flags(kivo_cli):
    """Build type and release flags from the CMake cache next to the binary, if there is one."""
    cache = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(kivo_cli))),
                         "CMakeCache.txt")
    flags = {}
    try:
        with open(cache) as f:
            for line in f:
                m = re.match(r"(CMAKE_BUILD_TYPE|CMAKE_CXX_FLAGS|CMAKE_CXX_FLAGS_RELEASE|"
                             r"KIVO_SANITIZE|CMAKE_CXX_COMPILER):[A-Z]+=(.*)", line.strip())
                if m:
                    flags[m.group(1)] = m.group(2)
    except OSError:
        flags["note"] = "no CMakeCache.txt next to the binary"
    return flags


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kivo_cli")
    parser.add_argument("fixture", nargs="?", default="/tmp/kivo-bench-fixture")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--minutes", type=float, help="only the first MINUTES of the fixture")
    parser.add_argument("--silenceremove-minutes", type=float, default=30)
    parser.add_argument("--silenceremove-runs", type=int, default=2)
    args = parser.parse_args()
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is not installed")

    fixture = os.path.abspath(args.fixture)
    chunks = sorted(glob.glob(os.path.join(fixture, "chunk_*.aac")))
    if not chunks:
        sys.exit("no fixture in %s: run bench/make_meeting_fixture.py %s" % (fixture, fixture))
    work = tempfile.mkdtemp(prefix="kivo-vad-bench-")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg-data"))
    if args.minutes:
        chunks = chunks[:max(1, int(round(args.minutes * 60 / CHUNK_SECONDS)))]
    # The chunks are cut at frame boundaries: joined they are the same stream as all.aac (or
    # its beginning), which is what ffmpeg decodes.
    reference = os.path.join(fixture, "all.aac")
    if args.minutes:
        reference = os.path.join(work, "prefix.aac")
        with open(reference, "wb") as out:
            for c in chunks:
                with open(c, "rb") as f:
                    out.write(f.read())
    input_bytes = sum(os.path.getsize(c) for c in chunks)
    kivo = [os.path.abspath(args.kivo_cli), "trim", "-o", os.path.join(work, "t.aac")] + chunks
    ffmpeg = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
              "-i", reference, "-f", "null", "-"]
    commands = {"kivo_trim": kivo, "ffmpeg_decode": ffmpeg}
    results = {name: {"walls": [], "rss": []} for name in commands}
    load_before = os.getloadavg()
    last_kivo = None
    for round_index in range(args.runs + 1):
        order = list(commands) if round_index % 2 == 0 else list(reversed(list(commands)))
        for name in order:
            wall, rss, out, err = run(commands[name], work, env if name == "kivo_trim" else None)
            if name == "kivo_trim":
                last_kivo = (out, err)
            if round_index > 0:
                results[name]["walls"].append(wall)
                results[name]["rss"].append(rss)
        print("round %d/%d done%s" % (round_index, args.runs, "" if round_index else " (warm-up)"),
              file=sys.stderr, flush=True)
    load_after = os.getloadavg()

    kivo_s = statistics.median(results["kivo_trim"]["walls"])
    ffmpeg_s = statistics.median(results["ffmpeg_decode"]["walls"])
    kivo_rss = max(results["kivo_trim"]["rss"])
    printed = json.loads(last_kivo[0])
    offset_map = printed["offset_map"]
    scored = re.search(r"scored (\d+) frames at (\d+) Hz in (\d+) ms: (\d+) speech", last_kivo[1])
    summary = {
        "method": "whole-process wall time, median of %d interleaved runs after one warm-up "
                  "round (warm page cache); peak memory = max RSS from %s" % (
                      args.runs, "GNU time %M" if GNU_TIME else "(GNU time missing: not measured)"),
        "machine": {"cores": os.cpu_count(), "usable_cores": len(os.sched_getaffinity(0)),
                    "cpu": platform.processor() or platform.machine(),
                    "load_avg_before": [round(x, 2) for x in load_before],
                    "load_avg_after": [round(x, 2) for x in load_after]},
        "build": build_flags(args.kivo_cli),
        "ffmpeg": subprocess.run(["ffmpeg", "-version"], capture_output=True,
                                 text=True).stdout.splitlines()[0],
        "input": {"files": len(chunks), "bytes": input_bytes,
                  "audio_s": round(offset_map["original_duration_ms"] / 1000, 1)},
        "runs": {
            name: {"command": " ".join(shlex.quote(a) for a in commands[name][:6]) +
                   (" ... (%d files)" % len(chunks) if name == "kivo_trim" else
                    " " + " ".join(commands[name][6:])),
                   "median_s": round(statistics.median(r["walls"]), 3),
                   "runs_s": [round(w, 3) for w in r["walls"]],
                   "max_rss_mib": round(max(r["rss"]) / 2**20, 1)}
            for name, r in results.items()},
        "trim": {"kept_frames": printed["kept_frames"],
                 "dropped_intervals": len(offset_map["dropped_intervals"]),
                 "trimmed_share": round(offset_map["trimmed_duration_ms"] /
                                        max(1, offset_map["original_duration_ms"]), 4),
                 "detector_log": scored.group(0) if scored else None},
        "goals": [
            {"goal": "trim time / ffmpeg -threads 1 decode time", "value": round(kivo_s / ffmpeg_s, 3),
             "want": "<= %.1f" % SPEED_GOAL, "pass": kivo_s / ffmpeg_s <= SPEED_GOAL},
            {"goal": "trim peak memory / input bytes", "value": round(kivo_rss / input_bytes, 3),
             "want": "< %.1f" % RSS_GOAL, "pass": bool(GNU_TIME) and kivo_rss / input_bytes < RSS_GOAL},
        ],
    }
    method = ("whole process, wall time, median of %d interleaved runs after one warm-up round "
              "(warm page cache)" % args.runs)
    print_figure("kivo-cli trim (detector on every frame) / ffmpeg -threads 1 decode", kivo_s,
                 ffmpeg_s, "s", kivo_s / ffmpeg_s, "<= %.1f" % SPEED_GOAL,
                 kivo_s / ffmpeg_s <= SPEED_GOAL, method)

    # Against silenceremove + re-encode, on a prefix of the same chunks.
    prefix_chunks = chunks[:max(1, int(round(args.silenceremove_minutes * 60 / CHUNK_SECONDS)))]
    prefix = os.path.join(work, "silence_prefix.aac")
    with open(prefix, "wb") as out:
        for c in prefix_chunks:
            with open(c, "rb") as f:
                out.write(f.read())
    pair = {
        "kivo_trim": [os.path.abspath(args.kivo_cli), "trim", "-o",
                      os.path.join(work, "t2.aac")] + prefix_chunks,
        "ffmpeg_silenceremove": ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                 "-i", prefix, "-af", SILENCEREMOVE_FILTER, "-c:a", "aac",
                                 "-b:a", "64k", os.path.join(work, "silenceremove.m4a")],
    }
    pair_walls = {name: [] for name in pair}
    for round_index in range(args.silenceremove_runs):
        order = list(pair) if round_index % 2 == 0 else list(reversed(list(pair)))
        for name in order:
            wall, _, _, _ = run(pair[name], work, env if name == "kivo_trim" else None)
            pair_walls[name].append(wall)
        print("silenceremove round %d/%d done" % (round_index + 1, args.silenceremove_runs),
              file=sys.stderr, flush=True)
    ours_s = statistics.median(pair_walls["kivo_trim"])
    theirs_s = statistics.median(pair_walls["ffmpeg_silenceremove"])
    summary["silenceremove"] = {
        "audio_minutes": len(prefix_chunks) * CHUNK_SECONDS / 60,
        "command": " ".join(shlex.quote(a) for a in pair["ffmpeg_silenceremove"]),
        "runs_s": {name: [round(w, 3) for w in walls] for name, walls in pair_walls.items()},
        "goal": {"goal": "ffmpeg silenceremove + AAC re-encode time / kivo-cli trim time",
                 "value": round(theirs_s / ours_s, 3), "want": ">= %.0f" % SILENCEREMOVE_GOAL,
                 "pass": theirs_s / ours_s >= SILENCEREMOVE_GOAL},
    }
    print(json.dumps(summary, indent=2))
    print_figure("kivo-cli trim: ffmpeg silenceremove + re-encode / ours (%g min)" % (
                     len(prefix_chunks) * CHUNK_SECONDS / 60), ours_s, theirs_s, "s",
                 theirs_s / ours_s, ">= %.0f" % SILENCEREMOVE_GOAL,
                 theirs_s / ours_s >= SILENCEREMOVE_GOAL,
                 "whole process, wall time, median of %d interleaved runs (warm page cache)" %
                 args.silenceremove_runs)
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
