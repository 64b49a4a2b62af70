#!/usr/bin/env python3
"""Proof that a recording killed anywhere on its road still becomes exactly one ready note.

Each trial records a spoken meeting of its own (espeak-ng, with pauses for the trimmer) at
real time against a running kivo-devserver and kills kivo-cli with SIGKILL at a random moment:

- "record": `record --realtime --sync`, killed while recording or at a random moment after
  the stop (trimming, packing, creating the note, uploading, running its stages);
- "finalize": `record --realtime` killed while recording, then the recovery banner's road
  `finalize ID --sync`, killed at a random moment after the session was finalised.

Then the trial restarts as the app does: `sync --resume` (the scheduler's start, which also
finishes recordings stopped but never handed on) and, for a session the kill left unstopped,
`recover` and `finalize ID --sync` (the user's click in the recovery banner). A trial passes
when its data folder holds exactly one note, ready and synced, nothing owed or stranded, the
server holds exactly one note with the trial's title, and the note's audio is no shorter than
what was fed before the kill minus the recorder's flush interval and one append block.

Usage: road_kill_proof.py --cli PATH/kivo-cli --devserver PATH/kivo-devserver [--trials 20]
                          [--seed N] [--work DIR]
"""

import argparse
import concurrent.futures
import glob
import json
import math
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

FLUSH_S = 1.0
BLOCK_S = 0.05
WORKSPACE = "ws_personal"
COMMAND_TIMEOUT_S = 300
SPEECH = "Good morning everyone. We will send the contract to the customer on Friday."


def run(cmd, env, check=True, timeout=COMMAND_TIMEOUT_S):
    proc = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    if check and proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd[-6:])} exited {proc.returncode}: "
                           f"{proc.stderr.strip()[-1500:]}")
    return proc


def make_speech(path, index):
    wav = path + ".wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", wav,
                    f"Trial number {index}. {SPEECH}"], check=True)
    # The voice, three seconds of silence, the voice again: a pause the trimmer cuts.
    subprocess.run(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-filter_complex",
         "[0:a]aresample=48000,apad=pad_dur=3000ms[v];[v]aloop=loop=1:size=2147483647[out]",
         "-map", "[out]", "-ac", "1", "-ar", "48000", "-c:a", "aac", "-b:a", "64k", "-f", "adts",
         path], check=True)
    os.remove(wav)


def adts_duration(cli, path, env):
    # Counted from the frames: a probe's estimate of a raw ADTS file is off by seconds.
    return json.loads(run([cli, "scan", path], env).stdout)[0]["duration_ms"] / 1000.0


def after_stop(rng):
    # Trimming and packing a short meeting take a few tens of milliseconds: a third of the
    # kills land there, the rest anywhere in creating, uploading and the stages.
    return rng.uniform(0.0, 0.06) if rng.random() < 1 / 3 else rng.uniform(0.06, 4.0)


class DevServer:
    def __init__(self, path, data):
        self.path = path
        self.data = data
        self.log = open(data + ".log", "w")
        self.proc = subprocess.Popen([path, "serve", "--port", "0", "--data", data,
                                      "--auto-claim"], stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        line = self.proc.stdout.readline()
        event = json.loads(line)
        if event.get("event") != "listening":
            raise RuntimeError(f"dev server did not start: {line}")
        self.base_url = event["base_url"]

    def token(self):
        out = subprocess.run([self.path, "mint-session", "--data", self.data, "--workspace",
                              WORKSPACE], capture_output=True, text=True, check=True).stdout
        return json.loads(out)["access_token"]

    def notes(self):
        request = urllib.request.Request(
            f"{self.base_url}/v1/notes?workspace_id={WORKSPACE}&limit=200",
            headers={"Authorization": f"Bearer {self.token()}"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)["notes"]

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()


class Child:
    """A kivo-cli run whose stderr events are watched so the kill can be timed by them."""

    def __init__(self, cmd, env, home, name):
        self.err_path = os.path.join(home, f"{name}.err")
        self.err = open(self.err_path, "w")
        self.out = open(os.path.join(home, f"{name}.out"), "w")
        self.proc = subprocess.Popen(cmd, env=env, stdout=self.out, stderr=self.err)
        self.seen = {}

    def _read(self):
        with open(self.err_path) as f:
            for line in f:
                if line.startswith("{") and '"event"' in line:
                    try:
                        event = json.loads(line)
                    except ValueError:
                        continue
                    self.seen.setdefault(event["event"], time.monotonic())

    def wait_for(self, event, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self._read()
            if event in self.seen:
                return self.seen[event]
            if self.proc.poll() is not None or time.monotonic() > deadline:
                return None
            time.sleep(0.01)

    def kill_at(self, moment):
        """SIGKILL at `moment` (monotonic) unless the run ended first; whether it was killed."""
        while time.monotonic() < moment:
            if self.proc.poll() is not None:
                break
            time.sleep(0.005)
        killed = self.proc.poll() is None
        if killed:
            self.proc.send_signal(signal.SIGKILL)
        self.finish()
        return killed

    def finish(self):
        try:
            self.proc.wait(timeout=COMMAND_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        self.out.close()
        self._read()

    def fed_s(self):
        fed = 0.0
        with open(self.err_path) as f:
            for line in f:
                if '"appending"' in line:
                    try:
                        fed = json.loads(line)["fed_ms"] / 1000.0
                    except ValueError:
                        pass  # the line the kill cut short
        return fed


def local_state(home):
    found = glob.glob(os.path.join(home, "data", "**", "zivera_local.sqlite"), recursive=True)
    if len(found) != 1:
        raise RuntimeError(f"expected one local database, found {found}")
    db = sqlite3.connect(found[0])
    try:
        notes = db.execute("SELECT id, title, status, sync_status, original_duration_sec "
                           "FROM local_notes").fetchall()
        owed = db.execute("SELECT id, status FROM local_pending_uploads").fetchall()
        sessions = db.execute("SELECT session_id, status, handed_off_at FROM "
                              "local_recording_sessions").fetchall()
        chunk_ms = db.execute("SELECT COALESCE(SUM(duration_ms), 0) FROM "
                              "local_recording_chunks WHERE is_committed != 0").fetchone()[0]
    finally:
        db.close()
    return notes, owed, sessions, chunk_ms


def trial(index, rng, cli, server, work):
    home = os.path.join(work, f"trial{index:02d}")
    os.makedirs(home)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), TMPDIR=home)
    base = [cli, "--api-base-url", server.base_url]
    source = os.path.join(home, "meeting.aac")
    make_speech(source, index)
    input_s = adts_duration(cli, source, env)
    title = f"Trial {index:02d}"
    kind = "record" if index % 2 == 0 else "finalize"
    record = [*base, "record", "--from-adts", source, "--realtime", "--title", title,
              "--progress"]
    phase = None
    killed = False
    fed_s = input_s
    kill_after = 0.0

    if kind == "record":
        child = Child(record + ["--sync", "--pair"], env, home, "record")
        started = child.wait_for("started", 120)
        if started is None:
            child.finish()
            raise RuntimeError(f"record did not start: {open(child.err_path).read()[-1500:]}")
        if rng.random() < 0.35:
            phase = "recording"
            kill_after = rng.uniform(1.0, input_s - 0.5)
            killed = child.kill_at(started + kill_after)
        else:
            phase = "finishing"
            stopped = child.wait_for("stopped", input_s + 60)
            if stopped is None:
                child.finish()
                raise RuntimeError(f"record never stopped: {open(child.err_path).read()[-1500:]}")
            kill_after = after_stop(rng)
            killed = child.kill_at(stopped + kill_after)
        fed_s = child.fed_s()
        if phase == "recording" and killed:
            fed_s = min(kill_after, fed_s)
    else:
        child = Child(record, env, home, "record")
        started = child.wait_for("started", 60)
        if started is None:
            child.finish()
            raise RuntimeError(f"record did not start: {open(child.err_path).read()[-1500:]}")
        cut = rng.uniform(1.0, input_s - 0.5)
        cut_short = child.kill_at(started + cut)
        fed_s = min(cut, child.fed_s()) if cut_short else child.fed_s()
        recovered = json.loads(run([*base, "recover"], env).stdout)["recoverable_sessions"]
        if len(recovered) != 1:
            raise RuntimeError(f"expected one recoverable session, got {recovered}")
        session_id = recovered[0]["session_id"]
        phase = "finalizing"
        child = Child([*base, "finalize", session_id, "--sync", "--pair"], env, home, "finalize")
        stopped = child.wait_for("stopped", 120)
        if stopped is None:
            child.finish()
            raise RuntimeError(f"finalize never finalised: {open(child.err_path).read()[-1500:]}")
        kill_after = after_stop(rng)
        killed = child.kill_at(stopped + kill_after)

    # The restart: the app's start (scheduler), then the recovery banner for what is left.
    resume = json.loads(run([*base, "sync", "--resume", "--pair"], env).stdout)
    recovered = json.loads(run([*base, "recover"], env).stdout)["recoverable_sessions"]
    for session in recovered:
        run([*base, "finalize", session["session_id"], "--sync", "--pair"], env)

    notes, owed, sessions, chunk_ms = local_state(home)
    problems = []
    if len(notes) != 1:
        problems.append(f"{len(notes)} local notes: {notes}")
    elif notes[0][2] != "ready" or notes[0][3] != "synced":
        problems.append(f"note not ready: {notes[0]}")
    if owed:
        problems.append(f"uploads still owed: {owed}")
    left = [s for s in sessions if s[1] != "completed" or s[2] is None]
    if left:
        problems.append(f"sessions not finished: {left}")
    on_server = [n for n in server.notes() if n.get("title") == title]
    if len(on_server) != 1:
        problems.append(f"{len(on_server)} server notes titled {title!r}")
    elif on_server[0].get("status") != "ready":
        problems.append(f"server note not ready: {on_server[0].get('status')}")
    kept_s = chunk_ms / 1000.0
    if notes and notes[0][4] != math.ceil(chunk_ms / 1000.0):
        problems.append(f"note says {notes[0][4]} s for {chunk_ms} ms of chunks")
    loss_s = fed_s - kept_s
    if kept_s < fed_s - FLUSH_S - BLOCK_S:
        problems.append(f"lost {loss_s:.3f} s of audio")
    return {"trial": index, "kind": kind, "phase": phase, "killed": killed,
            "kill_after_s": round(kill_after, 3), "fed_s": round(fed_s, 3),
            "kept_s": round(kept_s, 3), "loss_s": round(loss_s, 3),
            "resumed_recordings": len(resume.get("resumed_recordings", [])),
            "banner_recoveries": len(recovered), "ok": not problems,
            "problems": problems}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--devserver", required=True)
    parser.add_argument("--trials", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    work = args.work or tempfile.mkdtemp(prefix="kivo-road-kill-")
    os.makedirs(work, exist_ok=True)
    print(f"seed {seed}, {args.trials} trials in {work}", flush=True)
    server = DevServer(args.devserver, os.path.join(work, "server"))
    started = time.monotonic()
    results, failures = [], []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.trials) as pool:
            futures = {pool.submit(trial, i, random.Random(seed * 1000 + i), args.cli, server,
                                   work): i for i in range(args.trials)}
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
                    failures.append(f"trial {i}: {'; '.join(result['problems'])}")
    finally:
        server.stop()
    kills = sum(1 for r in results if r["killed"])
    print(json.dumps({
        "seed": seed, "trials": args.trials, "passed": sum(1 for r in results if r["ok"]),
        "kills": kills,
        "kills_by_phase": {p: sum(1 for r in results if r["killed"] and r["phase"] == p)
                           for p in ("recording", "finishing", "finalizing")},
        "stranded_recordings_resumed": sum(r["resumed_recordings"] for r in results),
        "banner_recoveries": sum(r["banner_recoveries"] for r in results),
        "worst_loss_s": max((r["loss_s"] for r in results), default=None),
        "seconds": round(time.monotonic() - started, 1)}), flush=True)
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    if args.work is None:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
