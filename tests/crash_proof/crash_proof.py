#!/usr/bin/env python3
"""Proof that a killed recording is never lost.

Each trial records a real AAC file at real time with `kivo-cli record --realtime`, kills it
with SIGKILL at a random moment between 2 and 70 seconds after the first audio was appended,
then runs `kivo-cli recover` and `kivo-cli finalize` like the app's recovery path. A trial
passes when the recovered M4A plays (ffprobe reads it) and holds at least the time of the kill
minus one second (the flush interval) minus one 50 ms append block, and every committed chunk
scans as whole ADTS frames. On a loaded machine the feeder can fall behind the clock (an
fsync stalls, the process waits for a core); audio that was never fed cannot be lost, so the
bound is taken against the audio actually appended before the kill (announced by --progress before each append)
whenever that is behind the clock, and the lag is reported beside the loss. Trials run side by side, each in its own data
folder, so twenty of them take about as long as the longest one.

Usage: crash_proof.py --cli PATH/kivo-cli [--trials 20] [--seed N] [--work DIR]
"""

import argparse
import concurrent.futures
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FLUSH_S = 1.0
BLOCK_S = 0.05
MIN_KILL_S = 2.0
MAX_KILL_S = 70.0
INPUT_S = 76


def run(cmd, env, check=True):
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} exited {proc.returncode}: {proc.stderr.strip()}")
    return proc


def make_input(path):
    # Continuous noise: nothing for the silence trimmer to remove, so the recovered length can
    # be compared with the fed length directly.
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"anoisesrc=color=pink:amplitude=0.3:duration={INPUT_S}:sample_rate=48000",
         "-ac", "2", "-c:a", "aac", "-b:a", "64k", "-f", "adts", path],
        check=True)


def probe_duration(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=sample_rate,channels",
         "-of", "json", path], capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    return float(info["format"]["duration"]), info["streams"][0]


def trial(index, kill_after, cli, source, work):
    home = os.path.join(work, f"trial{index:02d}")
    os.makedirs(home)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=home)
    err_path = os.path.join(home, "record.err")
    with open(err_path, "w") as err, open(os.path.join(home, "record.out"), "w") as out:
        proc = subprocess.Popen([cli, "record", "--from-adts", source, "--realtime",
                                 "--title", f"Trial {index}", "--progress"], env=env, stdout=out, stderr=err)
        started = None
        deadline = time.monotonic() + 30
        while started is None:
            if proc.poll() is not None:
                raise RuntimeError(f"record ended early: {open(err_path).read()}")
            if time.monotonic() > deadline:
                proc.kill()
                raise RuntimeError("record did not start within 30 s")
            with open(err_path) as f:
                for line in f:
                    if '"started"' in line:
                        started = time.monotonic()
            time.sleep(0.01)
        time.sleep(max(0.0, started + kill_after - time.monotonic()))
        proc.send_signal(signal.SIGKILL)
        killed_at = time.monotonic() - started
        proc.wait()
    fed_s = 0.0
    with open(err_path) as f:
        for line in f:
            if '"appending"' in line:
                try:
                    fed_s = json.loads(line)["fed_ms"] / 1000.0
                except ValueError:
                    pass  # the line the kill cut short

    recover = json.loads(run([cli, "recover"], env).stdout)
    sessions = recover["recoverable_sessions"]
    if len(sessions) != 1:
        raise RuntimeError(f"expected one recoverable session, got {len(sessions)}")
    session_id = sessions[0]["session_id"]
    # The recovered row tells what the audio really is: its rate and how much survived.
    if sessions[0]["sample_rate"] != 48000:
        raise RuntimeError(f"recovered session says {sessions[0]['sample_rate']} Hz")
    recovered_s = sessions[0]["total_recorded_ms"] / 1000.0
    out_m4a = os.path.join(home, "recovered.m4a")
    final = json.loads(run([cli, "finalize", session_id, "-o", out_m4a], env).stdout)
    duration, stream = probe_duration(out_m4a)
    if int(stream["sample_rate"]) != 48000 or int(stream["channels"]) != 2:
        raise RuntimeError(f"unexpected stream {stream}")
    chunks = final["chunk_paths"]
    scans = json.loads(run([cli, "scan"] + chunks, env).stdout)
    dirty = [s["path"] for s in scans if s["discarded_tail"] != 0 or s["frames"] == 0]
    if dirty:
        raise RuntimeError(f"chunks with a discarded tail: {dirty}")
    reference = min(killed_at, fed_s)
    loss = reference - duration
    ok = duration >= reference - FLUSH_S - BLOCK_S and abs(recovered_s - duration) < 0.05
    return {"trial": index, "kill_s": round(killed_at, 3), "fed_s": round(fed_s, 3),
            "lag_s": round(max(0.0, killed_at - fed_s), 3), "m4a_s": round(duration, 3), "recovered_s": round(recovered_s, 3),
            "loss_s": round(loss, 3), "chunks": len(chunks), "ok": ok}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    moments = [rng.uniform(MIN_KILL_S, MAX_KILL_S) for _ in range(args.trials)]
    work = args.work or tempfile.mkdtemp(prefix="kivo-crash-proof-")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "meeting.aac")
    make_input(source)
    print(f"seed {seed}, {args.trials} trials in {work}", flush=True)

    results, failures = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.trials) as pool:
        futures = {pool.submit(trial, i, moments[i], args.cli, source, work): i
                   for i in range(args.trials)}
        for future in concurrent.futures.as_completed(futures):
            i = futures[future]
            try:
                result = future.result()
            except Exception as e:  # a trial that needs repair by hand is a failure
                failures.append(f"trial {i}: {e}")
                continue
            results.append(result)
            print(json.dumps(result), flush=True)
            if not result["ok"]:
                failures.append(f"trial {i}: lost {result['loss_s']} s")
    worst = max((r["loss_s"] for r in results), default=None)
    worst_lag = max((r["lag_s"] for r in results), default=None)
    print(json.dumps({"seed": seed, "trials": args.trials, "passed": len(results) - sum(
        1 for r in results if not r["ok"]), "worst_loss_s": worst, "worst_lag_s": worst_lag}),
        flush=True)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    if args.work is None:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
