#!/usr/bin/env python3
"""Whole-process timings of kivo-cli's audio tools against the tools people would reach for.

On the 3-hour meeting fixture of bench/make_meeting_fixture.py it measures, as whole processes
on a warm page cache, the median wall time and the peak memory (max RSS from wait4) of:

  remux      ffmpeg -i all.aac -c copy out.m4a      vs  kivo-cli remux -o out.m4a chunk_*.aac
  sha256     openssl dgst -sha256 FILE              vs  kivo-cli sha256 FILE, for an empty file
             (start-up) and for the 3-hour recording packed as M4A
  end_to_end kivo-cli trim -o t.aac chunk_*.aac, then kivo-cli remux -o t.m4a t.aac
             (timed as one pair) against the ffmpeg remux alone

Rounds are interleaved (every command once per round, the order rotating) after one untimed
warm-up round, so a noisy neighbour hits both sides alike; figures are medians of the rounds.
Prints one JSON summary with each ratio, its goal and pass/fail, the exact commands, and a
sanity check that ffprobe reads the M4A files with the right duration.

Usage: audio_pipeline_bench.py KIVO_CLI [FIXTURE_DIR] [--runs 5] [--only remux,sha256,end_to_end]
"""

import argparse
import glob
import hashlib
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_figure import print_figure  # noqa: E402

REMUX_SPEED_GOAL = 6.0  # ffmpeg time / kivo-cli time
REMUX_RSS_GOAL = 1.3  # kivo-cli max RSS / input bytes
SHA_EMPTY_GOAL = 1.5  # kivo-cli time / openssl time, empty file (start-up)
SHA_M4A_GOAL = 1.1  # kivo-cli time / openssl time, the 3-hour M4A
PAIR_GOAL = 1.5  # (kivo-cli trim + remux) time / ffmpeg remux time
TRIM_RSS_GOAL = 1.5  # kivo-cli trim max RSS / input bytes
DURATION_TOLERANCE_S = 0.5
# A child started from Python inherits Python's own peak RSS (Linux keeps the high-water mark
# of the image it replaced at exec), which would put a floor of ~20 MiB under every figure.
# GNU time forks the measured command from its own small image, so its %M is the command's.
GNU_TIME = shutil.which("time")


class Command:
    def __init__(self, name, argv, output=None, env=None):
        self.name = name
        self.argv = argv
        self.output = output  # removed before every run so each run writes a fresh file
        self.env = env
        self.walls = []
        self.rss = []
        self.last_stdout = ""

    def shell(self):
        text = " ".join(shlex.quote(a) for a in self.argv)
        return text if len(text) < 400 else " ".join(shlex.quote(a) for a in self.argv[:5]) + \
            " ... (%d arguments)" % (len(self.argv) - 1)

    def run(self, work, record):
        if self.output and os.path.exists(self.output):
            os.remove(self.output)
        out_path = os.path.join(work, "stdout.txt")
        err_path = os.path.join(work, "stderr.txt")
        rss_path = os.path.join(work, "rss.txt")
        argv = self.argv
        if GNU_TIME:
            argv = [GNU_TIME, "-f", "%M", "-o", rss_path] + argv
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            t0 = time.monotonic()
            proc = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    env=self.env)
            _, status, usage = os.wait4(proc.pid, 0)
            wall = time.monotonic() - t0
        proc.returncode = os.waitstatus_to_exitcode(status)
        with open(out_path, "r", errors="replace") as f:
            self.last_stdout = f.read()
        if proc.returncode != 0:
            with open(err_path, "r", errors="replace") as f:
                sys.exit("%s failed (%d): %s\n%s" % (self.name, proc.returncode, self.shell(),
                                                     f.read()[-2000:]))
        if GNU_TIME:
            with open(rss_path) as f:
                rss = int(f.read().split()[-1]) * 1024  # KiB
        else:
            rss = usage.ru_maxrss * 1024  # KiB on Linux; includes this script's RSS as a floor
        if record:
            self.walls.append(wall)
            self.rss.append(rss)
        return wall, rss

    def summary(self):
        return {
            "command": self.shell(),
            "median_s": round(statistics.median(self.walls), 4),
            "runs_s": [round(w, 4) for w in self.walls],
            "max_rss_mib": round(max(self.rss) / 2**20, 1),
        }


def ffprobe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "format=duration,format_name:stream=codec_name,sample_rate,channels", "-of", "json",
         path], check=True, capture_output=True, text=True).stdout
    info = json.loads(out)
    stream = (info.get("streams") or [{}])[0]
    return {
        "duration_s": float(info["format"]["duration"]),
        "format": info["format"].get("format_name"),
        "codec": stream.get("codec_name"),
        "sample_rate": int(stream.get("sample_rate", 0)),
        "channels": stream.get("channels"),
    }


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def json_of(text):
    try:
        return json.loads(text)
    except ValueError:
        return {}


def goal(name, value, want, passed, **extra):
    entry = {"goal": name, "value": round(value, 3), "want": want, "pass": bool(passed)}
    entry.update(extra)
    return entry


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kivo_cli")
    parser.add_argument("fixture", nargs="?", default="/tmp/kivo-bench-fixture")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="remux,sha256,end_to_end",
                        help="comma-separated subset of remux, sha256, end_to_end")
    parser.add_argument("--work", help="scratch folder for outputs (default: a fresh temp dir)")
    args = parser.parse_args()
    only = set(args.only.split(","))
    for tool in ("ffmpeg", "ffprobe", "openssl"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)

    fixture = os.path.abspath(args.fixture)
    all_aac = os.path.join(fixture, "all.aac")
    chunks = sorted(glob.glob(os.path.join(fixture, "chunk_*.aac")))
    if not os.path.exists(all_aac) or len(chunks) != 360:
        sys.exit("no fixture in %s: run bench/make_meeting_fixture.py %s" % (fixture, fixture))
    kivo = os.path.abspath(args.kivo_cli)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="kivo-audio-bench-")
    os.makedirs(work, exist_ok=True)
    # kivo-cli keeps its store under XDG_DATA_HOME; the benchmark must not touch the user's.
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, "xdg-data"))
    input_bytes = sum(os.path.getsize(c) for c in chunks)

    p = lambda name: os.path.join(work, name)  # noqa: E731
    ffmpeg_remux = Command("ffmpeg_remux", ["ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                                            "-i", all_aac, "-c", "copy", p("ffmpeg.m4a")],
                           output=p("ffmpeg.m4a"))
    kivo_remux = Command("kivo_remux", [kivo, "remux", "-o", p("kivo.m4a")] + chunks,
                         output=p("kivo.m4a"), env=env)
    # The files hashed: an empty one (the figure is start-up) and the recording packed as M4A.
    empty = p("empty.bin")
    open(empty, "wb").close()
    packed = p("packed.m4a")
    if "sha256" in only:
        subprocess.run([kivo, "remux", "-o", packed] + chunks, env=env, check=True,
                       stdout=subprocess.DEVNULL)
    openssl_sha_empty = Command("openssl_sha256_empty", ["openssl", "dgst", "-sha256", empty])
    kivo_sha_empty = Command("kivo_sha256_empty", [kivo, "sha256", empty], env=env)
    openssl_sha = Command("openssl_sha256_m4a", ["openssl", "dgst", "-sha256", packed])
    kivo_sha = Command("kivo_sha256_m4a", [kivo, "sha256", packed], env=env)
    kivo_trim = Command("kivo_trim", [kivo, "trim", "-o", p("t.aac")] + chunks,
                        output=p("t.aac"), env=env)
    kivo_remux_trimmed = Command("kivo_remux_trimmed", [kivo, "remux", "-o", p("t.m4a"),
                                                        p("t.aac")], output=p("t.m4a"), env=env)

    # Each step is a list of commands timed back to back as one unit.
    steps = [[ffmpeg_remux]]
    if "remux" in only:
        steps.append([kivo_remux])
    if "sha256" in only:
        steps += [[openssl_sha_empty], [kivo_sha_empty], [openssl_sha], [kivo_sha]]
    if "end_to_end" in only:
        steps.append([kivo_trim, kivo_remux_trimmed])
    pair_walls, pair_rss = [], []

    load_before = os.getloadavg()
    for round_index in range(args.runs + 1):
        record = round_index > 0  # round 0 warms the page cache and the binaries
        shift = round_index % len(steps)
        for step in steps[shift:] + steps[:shift]:
            # Start-up takes milliseconds: those commands run 10 times per round.
            repeat = 10 if step[0] in (openssl_sha_empty, kivo_sha_empty) else 1
            for _ in range(repeat - 1):
                step[0].run(work, record)
            walls_rss = [c.run(work, record) for c in step]
            if record and step[0] is kivo_trim:
                pair_walls.append(sum(w for w, _ in walls_rss))
                pair_rss.append(max(r for _, r in walls_rss))
        print("round %d/%d done%s" % (round_index, args.runs, "" if record else " (warm-up)"),
              file=sys.stderr, flush=True)

    load_after = os.getloadavg()
    method = ("whole process, wall time, median of %d interleaved rounds after one warm-up "
              "round (warm page cache)" % args.runs)
    summary = {
        "fixture": {"dir": fixture, "input_bytes": input_bytes, "chunks": len(chunks)},
        "load_avg_before": [round(x, 2) for x in load_before],
        "load_avg_after": [round(x, 2) for x in load_after],
        "method": "whole-process wall time, median of %d interleaved runs after one warm-up "
                  "round (warm page cache); max RSS of each command from %s" % (
                      args.runs, "GNU time %M" if GNU_TIME else
                      "wait4 (floored at this script's own RSS: install GNU time)"),
        "reproduce": " ".join(shlex.quote(a) for a in
                              [sys.executable, os.path.abspath(__file__), kivo, fixture,
                               "--runs", str(args.runs), "--only", args.only]),
        "measurements": {},
        "goals": [],
        "sanity": {},
    }
    m = summary["measurements"]
    goals = summary["goals"]
    sanity = summary["sanity"]
    ffmpeg_s = statistics.median(ffmpeg_remux.walls)
    m["ffmpeg_remux"] = ffmpeg_remux.summary()
    ffmpeg_probe = ffprobe(p("ffmpeg.m4a"))
    sanity["ffmpeg_m4a"] = ffmpeg_probe

    if "remux" in only:
        m["kivo_remux"] = kivo_remux.summary()
        kivo_s = statistics.median(kivo_remux.walls)
        rss_ratio = max(kivo_remux.rss) / input_bytes
        goals.append(goal("remux speed (ffmpeg / kivo-cli)", ffmpeg_s / kivo_s,
                          ">= %.0f" % REMUX_SPEED_GOAL, ffmpeg_s / kivo_s >= REMUX_SPEED_GOAL))
        goals.append(goal("remux peak memory (kivo-cli max RSS / input bytes)", rss_ratio,
                          "<= %.1f" % REMUX_RSS_GOAL, rss_ratio <= REMUX_RSS_GOAL))
        print_figure("kivo-cli remux, 360 chunks: ffmpeg -c copy / ours", kivo_s, ffmpeg_s, "s",
                     ffmpeg_s / kivo_s, ">= %.0f" % REMUX_SPEED_GOAL,
                     ffmpeg_s / kivo_s >= REMUX_SPEED_GOAL, method)
        print_figure("kivo-cli remux peak memory / input", max(kivo_remux.rss) / 2**20,
                     input_bytes / 2**20, "MiB", rss_ratio, "<= %.1f" % REMUX_RSS_GOAL,
                     rss_ratio <= REMUX_RSS_GOAL, "whole process, max RSS (GNU time %M) over the runs")
        probe = ffprobe(p("kivo.m4a"))
        printed = json_of(kivo_remux.last_stdout)
        sanity["kivo_m4a"] = probe
        sanity["kivo_m4a_duration_ok"] = (
            abs(probe["duration_s"] - ffmpeg_probe["duration_s"]) <= DURATION_TOLERANCE_S and
            abs(probe["duration_s"] - 10800) <= DURATION_TOLERANCE_S + 0.1)
        sanity["kivo_m4a_stream_ok"] = (probe["codec"] == "aac" and probe["sample_rate"] == 48000
                                        and probe["channels"] == 2)
        sanity["kivo_remux_stdout"] = printed
        if "sha256" in printed:
            sanity["kivo_remux_sha256_matches_file"] = (
                printed["sha256"] == file_sha256(p("kivo.m4a")))

    if "sha256" in only:
        for name, ours_cmd, theirs_cmd, want, label in (
                ("empty", kivo_sha_empty, openssl_sha_empty, SHA_EMPTY_GOAL, "an empty file"),
                ("m4a", kivo_sha, openssl_sha, SHA_M4A_GOAL, "the 3-hour M4A")):
            m["openssl_sha256_" + name] = theirs_cmd.summary()
            m["kivo_sha256_" + name] = ours_cmd.summary()
            ours_s = statistics.median(ours_cmd.walls)
            theirs_s = statistics.median(theirs_cmd.walls)
            ratio = ours_s / theirs_s
            goals.append(goal("sha256 of %s (kivo-cli / openssl)" % label, ratio,
                              "<= %.1f" % want, ratio <= want))
            print_figure("kivo-cli sha256 of %s / openssl dgst -sha256" % label, ours_s * 1e3,
                         theirs_s * 1e3, "ms", ratio, "<= %.1f" % want, ratio <= want,
                         method + ("; 10 runs per round" if name == "empty" else ""))
            theirs = theirs_cmd.last_stdout.strip().rsplit(" ", 1)[-1]
            sanity["sha256_%s_digests_agree" % name] = (
                json_of(ours_cmd.last_stdout).get("sha256") == theirs)

    if "end_to_end" in only:
        m["kivo_trim"] = kivo_trim.summary()
        m["kivo_remux_trimmed"] = kivo_remux_trimmed.summary()
        pair_s = statistics.median(pair_walls)
        m["kivo_trim_then_remux"] = {
            "median_s": round(pair_s, 4), "runs_s": [round(w, 4) for w in pair_walls],
            "max_rss_mib": round(max(pair_rss) / 2**20, 1)}
        goals.append(goal("trim + remux end to end (kivo-cli pair / ffmpeg remux)",
                          pair_s / ffmpeg_s, "<= %.1f" % PAIR_GOAL, pair_s / ffmpeg_s <= PAIR_GOAL))
        trim_rss = max(kivo_trim.rss) / input_bytes
        goals.append(goal("trim peak memory (kivo-cli trim max RSS / input bytes)", trim_rss,
                          "<= %.1f" % TRIM_RSS_GOAL, trim_rss <= TRIM_RSS_GOAL))
        print_figure("kivo-cli trim + remux / ffmpeg -c copy alone", pair_s, ffmpeg_s, "s",
                     pair_s / ffmpeg_s, "<= %.1f" % PAIR_GOAL, pair_s / ffmpeg_s <= PAIR_GOAL,
                     method + "; trim then remux of its output timed as one pair")
        print_figure("kivo-cli trim peak memory / input", max(kivo_trim.rss) / 2**20,
                     input_bytes / 2**20, "MiB", trim_rss, "<= %.1f" % TRIM_RSS_GOAL,
                     trim_rss <= TRIM_RSS_GOAL, "whole process, max RSS (GNU time %M) over the runs")
        trim_out = json_of(kivo_trim.last_stdout)
        offset_map = trim_out.get("offset_map") or {}
        probe = ffprobe(p("t.m4a"))
        sanity["trimmed_m4a"] = probe
        sanity["trim_kept_frames"] = trim_out.get("kept_frames")
        trimmed_ms = offset_map.get("trimmed_duration_ms")
        if trimmed_ms is not None:
            sanity["trimmed_share_of_original"] = round(
                trimmed_ms / max(1, offset_map.get("original_duration_ms", 1)), 4)
            sanity["trimmed_m4a_duration_ok"] = (
                abs(probe["duration_s"] - trimmed_ms / 1000) <= DURATION_TOLERANCE_S)
        printed = json_of(kivo_remux_trimmed.last_stdout)
        if "sha256" in printed:
            sanity["trimmed_remux_sha256_matches_file"] = (
                printed["sha256"] == file_sha256(p("t.m4a")))

    print(json.dumps(summary, indent=2))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    checks = [v for k, v in sanity.items() if k.endswith(("_ok", "_matches_file", "_agree"))]
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
