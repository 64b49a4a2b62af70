#!/usr/bin/env python3
"""Builds a meeting-like recording of spoken English for the stop-to-ready benchmarks.

Spoken paragraphs (espeak-ng, US English, a few speeds and pitches) follow each other with
pauses of 2-20 s of digital silence between them; each paragraph is said by one side of the
call: the user on the left channel (the microphone) or the others on the right (the meeting's
audio). The paragraphs are put together from a pool of meeting sentences by a seeded random
choice, so the recording does not repeat one paragraph back to back, and the same length gives
the same file every time. Output: 48 kHz stereo AAC-LC at 64 kbit/s in ADTS framing, as the
recorder writes it.

Usage: make_speech_meeting.py SECONDS OUT.aac [CACHE_DIR]

The paragraphs' WAVs are kept in CACHE_DIR (default /tmp/kivo-bench-speech) and reused, and
OUT.aac is left alone when it exists with a matching .json beside it (written last).
Needs python3 (stdlib only), espeak-ng and ffmpeg.
"""

import json
import os
import random
import subprocess
import sys
import wave

SEED = 20261218
PARAGRAPHS = 24
PAUSE_SECONDS = (2.0, 20.0)
OUTPUT_RATE = 48000

SENTENCES = [
    "Good morning everyone and thank you for joining the quarterly planning meeting.",
    "We will review the budget for the new office, the hiring plan and the product roadmap.",
    "The finance team needs the final numbers by Friday.",
    "We should send the contract to the customer before the end of the month.",
    "Sales in the northern region grew by twelve percent compared with last quarter.",
    "The support team answered most tickets within one working day.",
    "I think we need two more engineers for the mobile application.",
    "The marketing campaign starts in March and runs for six weeks.",
    "Can you share the slides with the whole team after the call?",
    "Our biggest risk is the delay in the payment integration.",
    "The bank asked for a copy of the signed agreement and the latest invoice.",
    "Let us schedule a follow up meeting with the design team next Tuesday.",
    "The new warehouse will be ready in the second week of April.",
    "Please update the project plan so that the testing phase has enough time.",
    "The customer survey shows that people want a simpler checkout page.",
    "We spent less on travel this year because most meetings were online.",
    "The server costs went up after we moved the reports to the new database.",
    "I will call the supplier tomorrow morning and confirm the delivery date.",
    "Training for the new staff takes about three days.",
    "The legal team reviewed the privacy policy and suggested small changes.",
    "We have to decide today whether we keep the old office or move.",
    "The board wants a short report on the results before the end of the year.",
    "Everyone agreed that the release should wait until the security review is done.",
    "Thank you all, that is everything on the agenda for today.",
]


def speak(path, text, speed, pitch):
    if os.path.exists(path):
        return
    tmp = path + ".tmp"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", str(speed), "-p", str(pitch), "-w", tmp,
                    text], check=True)
    os.replace(tmp, path)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, path
        return w.getframerate(), w.readframes(w.getnframes())


def paragraphs(cache_dir):
    """[(rate, mono s16 bytes)] of the paragraph pool, spoken once and cached."""
    rng = random.Random(SEED)
    out = []
    for k in range(PARAGRAPHS):
        count = rng.randint(3, 7)
        text = " ".join(rng.sample(SENTENCES, count))
        speed = rng.choice([140, 150, 160, 170])
        pitch = rng.choice([35, 50, 65])
        path = os.path.join(cache_dir, f"paragraph_{SEED}_{k:02d}.wav")
        speak(path, text, speed, pitch)
        out.append(read_wav(path))
    rates = {rate for rate, _ in out}
    assert len(rates) == 1, rates
    return out


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    seconds = float(sys.argv[1])
    out_path = sys.argv[2]
    cache_dir = sys.argv[3] if len(sys.argv) > 3 else "/tmp/kivo-bench-speech"
    meta_path = out_path + ".json"
    if os.path.exists(out_path) and os.path.exists(meta_path):
        with open(meta_path) as f:
            meta = json.load(f)
        if meta.get("seconds") == seconds and meta.get("seed") == SEED:
            print(json.dumps(meta))
            return
    os.makedirs(cache_dir, exist_ok=True)
    pool = paragraphs(cache_dir)
    rate = pool[0][0]
    total = int(seconds * rate)
    rng = random.Random(SEED + int(seconds))

    tmp_path = out_path + ".tmp"
    encoder = subprocess.Popen(
        ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "s16le", "-ar", str(rate),
         "-ac", "2", "-i", "-", "-ar", str(OUTPUT_RATE), "-c:a", "aac", "-b:a", "64k", "-f",
         "adts", tmp_path], stdin=subprocess.PIPE)
    written = 0
    speech = 0
    spoken = 0
    left = 0
    previous = -1

    def silence(frames):
        nonlocal written
        frames = min(frames, total - written)
        if frames > 0:
            encoder.stdin.write(bytes(4 * frames))
            written += frames

    silence(int(rng.uniform(1.0, 3.0) * rate))
    while written < total:
        choice = rng.randrange(len(pool))
        if choice == previous:
            choice = (choice + 1) % len(pool)
        previous = choice
        mono = pool[choice][1]
        frames = min(len(mono) // 2, total - written)
        user = rng.random() < 0.4
        # Interleave into stereo: the speaking side gets the samples, the other side silence.
        stereo = bytearray(4 * frames)
        offset = 0 if user else 2
        stereo[offset::4] = mono[0:2 * frames:2]
        stereo[offset + 1::4] = mono[1:2 * frames:2]
        encoder.stdin.write(stereo)
        written += frames
        speech += frames
        spoken += 1
        left += 1 if user else 0
        silence(int(rng.uniform(*PAUSE_SECONDS) * rate))
    encoder.stdin.close()
    if encoder.wait() != 0:
        sys.exit("ffmpeg failed")
    os.replace(tmp_path, out_path)
    meta = {"seconds": seconds, "seed": SEED, "paragraphs": spoken, "user_paragraphs": left,
            "speech_sec": round(speech / rate, 1)}
    with open(meta_path, "w") as f:
        json.dump(meta, f)
    print(json.dumps(meta))


if __name__ == "__main__":
    main()
