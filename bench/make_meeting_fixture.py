#!/usr/bin/env python3
"""Builds the 3-hour meeting recording the audio benchmarks run on.

The result looks like what the recorder leaves behind after a long meeting: 48 kHz stereo
AAC-LC at 64 kbit/s in ADTS framing, with about 40 % of the time in digital silence in pauses
of 0.5-5 s, as one file `all.aac` and as 360 chunk files `chunk_0000.aac` ... of 30 s each,
cut at frame boundaries the way the crash-safe recorder seals them.

Usage: make_meeting_fixture.py [CACHE_DIR]   (default /tmp/kivo-bench-fixture)

Encoding three hours takes several minutes (about 13 on a busy 8-core machine), so the
fixture is made once and reused: when CACHE_DIR already holds a complete fixture
(fixture.json is written last), nothing is redone.
Needs python3 (stdlib only) and Debian's ffmpeg.
"""

import json
import math
import os
import random
import re
import shutil
import subprocess
import sys
import time

SAMPLE_RATE = 48000
SAMPLES_PER_FRAME = 1024
TOTAL_SECONDS = 3 * 60 * 60
# 10800 s at 48 kHz is exactly 506250 AAC frames; the gate moves only on these block edges,
# so the schedule below is sample-exact.
TOTAL_BLOCKS = TOTAL_SECONDS * SAMPLE_RATE // SAMPLES_PER_FRAME
CHUNK_SECONDS = 30
CHUNK_COUNT = TOTAL_SECONDS // CHUNK_SECONDS
BITRATE = "64k"
# Pauses of 0.5-5 s (mean 2.75 s) against talk of 1-7.25 s (mean 4.125 s) gives 40 % silence.
PAUSE_SECONDS = (0.5, 5.0)
TALK_SECONDS = (1.0, 7.25)
SEED = 20240611


def blocks(seconds, rounding):
    return int(rounding(seconds * SAMPLE_RATE / SAMPLES_PER_FRAME))


def gate_schedule():
    """Returns [(start_block, end_block, is_talk)] covering the whole recording."""
    rng = random.Random(SEED)
    min_pause = blocks(PAUSE_SECONDS[0], math.ceil)  # never shorter than 0.5 s
    max_pause = blocks(PAUSE_SECONDS[1], math.floor)  # never longer than 5 s
    segments = []
    pos = 0
    talk = True
    while pos < TOTAL_BLOCKS:
        if talk:
            length = blocks(rng.uniform(*TALK_SECONDS), round)
        else:
            length = rng.randint(min_pause, max_pause)
        end = min(pos + length, TOTAL_BLOCKS)
        segments.append((pos, end, talk))
        pos = end
        talk = not talk
    return segments


def write_sendcmd(segments, path):
    with open(path, "w") as f:
        for start, _end, talk in segments:
            seconds = start * SAMPLES_PER_FRAME / SAMPLE_RATE
            f.write("%.6f volume@gate volume %d;\n" % (seconds, 1 if talk else 0))


def encode(cmd_file, out_path):
    # Two voices of pink/brown noise with a syllable-rate tremolo, mic left and meeting
    # application right, gated to digital zero by the schedule.
    graph = (
        "anoisesrc=r={r}:c=pink:a=0.3:seed=11:d={d}:n={n},tremolo=f=4:d=0.7[l];"
        "anoisesrc=r={r}:c=brown:a=0.4:seed=23:d={d}:n={n},tremolo=f=5.5:d=0.6[r];"
        "[l][r]join=inputs=2:channel_layout=stereo,"
        "asendcmd=f='{cmds}',volume@gate=volume=1:eval=frame[out]"
    ).format(r=SAMPLE_RATE, d=TOTAL_SECONDS, n=SAMPLES_PER_FRAME, cmds=cmd_file)
    cmd = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-filter_complex", graph,
           "-map", "[out]", "-c:a", "aac", "-b:a", BITRATE, "-ar", str(SAMPLE_RATE),
           "-ac", "2", "-f", "adts", out_path]
    t0 = time.monotonic()
    subprocess.run(cmd, check=True)
    return time.monotonic() - t0, cmd


def adts_frame_offsets(data):
    """Offsets of every ADTS frame in `data`, plus the end offset; stops at the first bad one."""
    offsets = []
    pos = 0
    n = len(data)
    while pos + 7 <= n:
        if data[pos] != 0xFF or (data[pos + 1] & 0xF6) != 0xF0:
            break
        length = ((data[pos + 3] & 0x03) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        if length < 7 or pos + length > n:
            break
        offsets.append(pos)
        pos += length
    offsets.append(pos)
    return offsets


def split_chunks(all_path, out_dir):
    with open(all_path, "rb") as f:
        data = f.read()
    offsets = adts_frame_offsets(data)
    frame_count = len(offsets) - 1
    if offsets[-1] != len(data):
        sys.exit("all.aac has %d bytes that are not ADTS frames" % (len(data) - offsets[-1]))
    counts = []
    for i in range(CHUNK_COUNT):
        # 30 s is 1406.25 frames: chunk boundaries fall on floor((i+1) * 1406.25), so chunks
        # hold 1406 or 1407 frames and the last one also takes the encoder's trailing frames.
        first = (i * CHUNK_SECONDS * SAMPLE_RATE) // SAMPLES_PER_FRAME
        last = ((i + 1) * CHUNK_SECONDS * SAMPLE_RATE) // SAMPLES_PER_FRAME
        if i == CHUNK_COUNT - 1:
            last = frame_count
        with open(os.path.join(out_dir, "chunk_%04d.aac" % i), "wb") as f:
            f.write(data[offsets[first]:offsets[last]])
        counts.append(last - first)
    return frame_count, counts


def measured_silence_seconds(all_path):
    """Decodes all.aac and sums the digital-silence stretches ffmpeg's silencedetect reports."""
    cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-i", all_path, "-af",
           "silencedetect=noise=-80dB:d=0.3", "-f", "null", "-"]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stderr
    return sum(float(x) for x in re.findall(r"silence_duration: ([0-9.]+)", out))


def main():
    cache = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "/tmp/kivo-bench-fixture")
    meta_path = os.path.join(cache, "fixture.json")
    if os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        names = ["all.aac"] + ["chunk_%04d.aac" % i for i in range(CHUNK_COUNT)]
        if all(os.path.exists(os.path.join(cache, n)) for n in names):
            print("fixture present in %s, nothing to do" % cache)
            print(json.dumps(meta, indent=2))
            return
    if shutil.which("ffmpeg") is None:
        sys.exit("ffmpeg is not installed")

    # Built in a scratch folder and moved in place at the end, so an interrupted run never
    # leaves a half fixture that looks complete.
    work = cache + ".partial"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    segments = gate_schedule()
    cmd_file = os.path.join(work, "gate.cmd")
    write_sendcmd(segments, cmd_file)
    silent_blocks = sum(e - s for s, e, talk in segments if not talk)
    pauses = [(e - s) * SAMPLES_PER_FRAME / SAMPLE_RATE for s, e, talk in segments if not talk]

    all_path = os.path.join(work, "all.aac")
    print("encoding %d s of 48 kHz stereo AAC-LC %s (one-off) ..." % (TOTAL_SECONDS, BITRATE),
          flush=True)
    encode_seconds, encode_cmd = encode(cmd_file, all_path)
    print("encoder time: %.1f s" % encode_seconds, flush=True)
    frame_count, counts = split_chunks(all_path, work)
    print("measuring silence by decoding ...", flush=True)
    measured = measured_silence_seconds(all_path)

    meta = {
        "all_aac_bytes": os.path.getsize(all_path),
        "frames": frame_count,
        "chunks": CHUNK_COUNT,
        "chunk_frames_min": min(counts),
        "chunk_frames_max_except_last": max(counts[:-1]),
        "last_chunk_frames": counts[-1],
        "pauses": len(pauses),
        "pause_seconds_min": round(min(pauses), 3),
        "pause_seconds_max": round(max(pauses), 3),
        "silence_share_schedule": round(silent_blocks / TOTAL_BLOCKS, 4),
        "silence_share_decoded": round(measured / TOTAL_SECONDS, 4),
        "encoder_seconds": round(encode_seconds, 1),
        "encoder_command": " ".join(encode_cmd).replace(work, cache),
    }
    with open(os.path.join(work, "fixture.json"), "w") as f:
        json.dump(meta, f, indent=2)
    shutil.rmtree(cache, ignore_errors=True)
    os.rename(work, cache)
    print(json.dumps(meta, indent=2))


if __name__ == "__main__":
    main()
