#!/usr/bin/env python3
"""Builds the meeting fixtures the voice-activity tests judge the silence trimming on.

A short meeting the way the recorder hears it: English sentences (espeak-ng) separated by
pauses of 0.3-6 s, over room noise that is not white (pink, low-passed, a little mains hum,
its level drifting slowly between -55 and -50 dBFS), with keyboard typing and quiet breaths
inside some pauses and one stretch where the microphone gives digital zeros. The user's
microphone is the left channel; the meeting application's audio is the right one, which is
digital silence except when a remote participant speaks.

Writes into OUT_DIR (default: the folder of this script, fixtures/):
  meeting_48k_stereo.aac  48 kHz stereo AAC-LC 64 kbit/s in ADTS, as the desktop recorder writes
  meeting_16k_mono.aac    16 kHz mono AAC-LC 24 kbit/s in ADTS (both channels mixed), a watch-like
                          recording
  truth.json              per file, on that file's own ADTS timeline (the source timeline moved by
                          the encoder's 1024-sample priming delay):
                          "pauses_ms": every stretch of 1 s or longer in which nobody speaks,
                          "voiced_windows_ms": the 20 ms windows whose clean speech (either
                          channel, before noise) has an RMS above -35 dBFS, merged into runs.

Deterministic for a given seed and espeak-ng/ffmpeg version; the generated files are committed
so the tests never depend on those versions. Needs python3 (stdlib only), espeak-ng and ffmpeg.

Usage: make_fixture.py [--seed N] [--out DIR]
"""

import argparse
import array
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

RATE = 48000
PRIMING_SAMPLES = 1024  # libavcodec's native AAC encoder starts with one frame of priming
WINDOW_MS = 20
VOICED_DBFS = -35.0
MIN_PAUSE_MS = 1000

SENTENCES = [
    ("L", "Good morning everyone, thanks for joining."),
    ("L", "Let's start with the budget for the new office."),
    ("R", "Finance needs the final numbers by Friday."),
    ("L", "Okay, I will send the spreadsheet today."),
    ("R", "We have two candidates for the second round."),
    ("L", "Great, please share their profiles."),
    ("L", "Last item, the roadmap for the third quarter."),
    ("R", "Let's move the mobile release to September."),
]
# The pause after each sentence but the last, in seconds: the 1-6 s range the trimming is
# judged on, two breath-length pauses inside a turn, and the pause with the muted microphone.
PAUSES = [1.0, 0.5, 2.4, 5.5, 1.5, 0.4, 6.0]
MUTED_AFTER = 3
VOICES = ["en-us+m3", "en-gb+f3", "en-us+f4", "en+m1", "en-us+m7"]


def dbfs(power):
    return 10 * math.log10(power) if power > 0 else -200.0


def espeak(text, voice, speed, work):
    """The sentence as float samples at RATE with its leading and trailing silence cut off."""
    raw = os.path.join(work, "espeak.wav")
    resampled = os.path.join(work, "espeak48.raw")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", raw, text], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", raw, "-ar", str(RATE),
                    "-ac", "1", "-f", "s16le", resampled], check=True)
    samples = array.array("h")
    with open(resampled, "rb") as f:
        samples.frombytes(f.read())
    x = [s / 32768.0 for s in samples]
    # Trim to the first and last 10 ms block that is within 60 dB of full scale.
    block = RATE // 100
    loud = [i for i in range(0, len(x) - block, block)
            if dbfs(sum(v * v for v in x[i:i + block]) / block) > -60]
    return x[loud[0]:loud[-1] + block]


def active_rms_dbfs(x):
    """RMS of the 20 ms windows within 30 dB of the loudest one: the level of the speech itself."""
    n = RATE * WINDOW_MS // 1000
    powers = [sum(v * v for v in x[i:i + n]) / n for i in range(0, len(x) - n, n)]
    top = max(powers)
    active = [p for p in powers if p > top / 1000]
    return dbfs(sum(active) / len(active))


def pink_room_noise(count, rng):
    """Pink noise (Kellet's filter), low-passed at about 3 kHz, plus a faint 100 Hz hum."""
    b = [0.0] * 7
    out = [0.0] * count
    lp = 0.0
    alpha = 1 - math.exp(-2 * math.pi * 3000 / RATE)
    hum_phase = rng.uniform(0, 2 * math.pi)
    gauss = rng.gauss
    for i in range(count):
        w = gauss(0, 1)
        b[0] = 0.99886 * b[0] + w * 0.0555179
        b[1] = 0.99332 * b[1] + w * 0.0750759
        b[2] = 0.96900 * b[2] + w * 0.1538520
        b[3] = 0.86650 * b[3] + w * 0.3104856
        b[4] = 0.55000 * b[4] + w * 0.5329522
        b[5] = -0.7616 * b[5] - w * 0.0168980
        pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362
        b[6] = w * 0.115926
        lp += alpha * (pink - lp)
        out[i] = lp + 0.05 * math.sin(2 * math.pi * 100 * i / RATE + hum_phase)
    return out


def add_click(track, at, rng):
    """One key stroke: a few ms of decaying, high-passed noise at -26..-16 dBFS peak."""
    peak = 10 ** (rng.uniform(-26, -16) / 20)
    length = int(0.006 * RATE)
    prev = 0.0
    for k in range(length):
        w = rng.gauss(0, 1)
        v = (w - prev) * 0.5 * math.exp(-k / (0.0012 * RATE))
        prev = w
        if at + k < len(track):
            track[at + k] += peak * max(-1.0, min(1.0, v))


def add_breath(track, at, rng):
    """A quiet breath: 350-500 ms of band-passed noise under a raised cosine, -48..-44 dBFS."""
    length = int(rng.uniform(0.35, 0.5) * RATE)
    a1 = 1 - math.exp(-2 * math.pi * 2500 / RATE)
    a2 = 1 - math.exp(-2 * math.pi * 500 / RATE)
    l1 = l2 = 0.0
    shaped = []
    for k in range(length):
        w = rng.gauss(0, 1)
        l1 += a1 * (w - l1)
        l2 += a2 * (w - l2)
        env = 0.5 - 0.5 * math.cos(2 * math.pi * k / length)
        shaped.append((l1 - l2) * env)
    power = sum(v * v for v in shaped) / length
    gain = 10 ** (rng.uniform(-48, -44) / 20) / math.sqrt(power)
    for k, v in enumerate(shaped):
        if at + k < len(track):
            track[at + k] += gain * v


def layout(rng, work):
    """Places the sentences; returns the clean speech per channel, the spans and the extras."""
    pieces = []
    t = int(1.2 * RATE)
    extras = []  # ("click"/"breath"/"zeros", start sample, end sample)
    for index, (channel, text) in enumerate(SENTENCES):
        voice = VOICES[index % len(VOICES)]
        speech = espeak(text, voice, rng.randint(150, 175), work)
        target = rng.uniform(-24, -18) if channel == "L" else rng.uniform(-26, -20)
        gain = 10 ** ((target - active_rms_dbfs(speech)) / 20)
        pieces.append((channel, t, [v * gain for v in speech]))
        t += len(speech)
        if index == len(SENTENCES) - 1:
            t += int(1.2 * RATE)
            break
        pause = PAUSES[index]
        if pause >= 1.0:
            pause = min(6.0, max(1.0, pause * rng.uniform(0.95, 1.1)))
        start, end = t, t + int(pause * RATE)
        if index == MUTED_AFTER:
            extras.append(("zeros", start + int(1.0 * RATE), end - int(1.2 * RATE)))
        elif pause >= 2.0:
            # Typing: 5-10 strokes, 120-260 ms apart.
            at = start + int(0.4 * RATE)
            for _ in range(rng.randint(5, 10)):
                if at > end - int(1.0 * RATE):
                    break
                extras.append(("click", at, at))
                at += int(rng.uniform(0.12, 0.26) * RATE)
        if pause >= 1.0:
            # A breath just before the next sentence.
            at = end - int(rng.uniform(0.55, 0.75) * RATE)
            extras.append(("breath", at, at))
        t = end
    return pieces, t, extras


def windows_voiced(tracks, count):
    n = RATE * WINDOW_MS // 1000
    voiced = []
    for w in range(count // n):
        loud = False
        for track in tracks:
            seg = track[w * n:(w + 1) * n]
            if dbfs(sum(v * v for v in seg) / n) > VOICED_DBFS:
                loud = True
                break
        voiced.append(loud)
    return voiced


def runs(flags, scale, shift):
    out = []
    start = None
    for i, flag in enumerate(flags + [False]):
        if flag and start is None:
            start = i
        elif not flag and start is not None:
            out.append([round(start * scale + shift, 3), round(i * scale + shift, 3)])
            start = None
    return out


def write_raw(path, channels):
    frames = array.array("h")
    for values in zip(*channels):
        for v in values:
            frames.append(max(-32768, min(32767, int(round(v * 32768)))))
    with open(path, "wb") as f:
        frames.tofile(f)


def encode(raw, out, rate, channels, bitrate):
    # Mono is the sum of both channels (nobody talks over anyone here), not their average.
    mix = ["-af", "pan=mono|c0=c0+c1"] if channels == 1 else []
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "s16le", "-ar",
                    str(RATE), "-ac", "2", "-i", raw] + mix + ["-ar", str(rate), "-ac",
                   str(channels), "-c:a", "aac", "-b:a", bitrate, "-f", "adts", out], check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=5101)
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "fixtures"))
    args = parser.parse_args()
    for tool in ("espeak-ng", "ffmpeg"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed" % tool)
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="kivo-vad-fixture-") as work:
        pieces, total, extras = layout(rng, work)
        speech = {"L": [0.0] * total, "R": [0.0] * total}
        spans = []
        for channel, start, samples in pieces:
            track = speech[channel]
            for k, v in enumerate(samples):
                track[start + k] = v
            spans.append((start, start + len(samples)))

        # Room noise on the microphone, its level drifting between -55 and -50 dBFS.
        noise = pink_room_noise(total, rng)
        base = dbfs(sum(v * v for v in noise) / total)
        phase = rng.uniform(0, 2 * math.pi)
        mic = [0.0] * total
        for i in range(total):
            level = -52.5 + 2.5 * math.sin(2 * math.pi * i / (17.0 * RATE) + phase)
            mic[i] = noise[i] * 10 ** ((level - base) / 20)
        for kind, at, _ in extras:
            if kind == "click":
                add_click(mic, at, rng)
            elif kind == "breath":
                add_breath(mic, at, rng)
        for i in range(total):
            mic[i] += speech["L"][i]
        for kind, start, end in extras:
            if kind == "zeros":
                for i in range(start, end):
                    mic[i] = 0.0
        right = speech["R"]

        raw_stereo = os.path.join(work, "mix.raw")
        write_raw(raw_stereo, [mic, right])
        files = {
            "meeting_48k_stereo.aac": (48000, 2, "64k"),
            "meeting_16k_mono.aac": (16000, 1, "24k"),
        }
        for name, (rate, channels, bitrate) in files.items():
            encode(raw_stereo, os.path.join(args.out, name), rate, channels, bitrate)

        # The truth, on the source timeline first.
        voiced = windows_voiced([speech["L"], speech["R"]], total)
        spans.sort()
        pauses = []
        cursor = 0
        for start, end in spans:
            if start - cursor >= MIN_PAUSE_MS * RATE // 1000:
                pauses.append((cursor, start))
            cursor = max(cursor, end)
        if total - cursor >= MIN_PAUSE_MS * RATE // 1000:
            pauses.append((cursor, total))

        truth = {"seed": args.seed, "source_duration_ms": round(total * 1000 / RATE, 3),
                 "voiced_dbfs": VOICED_DBFS, "window_ms": WINDOW_MS,
                 "min_pause_ms": MIN_PAUSE_MS, "files": {}}
        for name, (rate, channels, bitrate) in files.items():
            delay_ms = PRIMING_SAMPLES * 1000 / rate
            truth["files"][name] = {
                "sample_rate": rate,
                "channels": channels,
                "bitrate": bitrate,
                "delay_ms": round(delay_ms, 3),
                "pauses_ms": [[round(s * 1000 / RATE + delay_ms, 3),
                               round(e * 1000 / RATE + delay_ms, 3)] for s, e in pauses],
                "voiced_windows_ms": runs(voiced, WINDOW_MS, delay_ms),
            }
        with open(os.path.join(args.out, "truth.json"), "w") as f:
            json.dump(truth, f, indent=1)
            f.write("\n")
    pause_total = sum(e - s for s, e in pauses) / RATE
    print("%.1f s, %d pauses of 1 s or longer (%.1f s), %d voiced windows" %
          (total / RATE, len(pauses), pause_total, sum(voiced)))
    for name in files:
        print("%s: %d bytes" % (name, os.path.getsize(os.path.join(args.out, name))))


if __name__ == "__main__":
    main()
