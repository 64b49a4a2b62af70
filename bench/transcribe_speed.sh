#!/usr/bin/env bash
# The dev server's transcription alone (decode, voice activity, recognition) on meeting-like
# recordings of spoken English with pauses, as whole `kivo-devserver transcribe` processes:
# four recognisers (the old fixed count) against one per hardware thread, in the same run.
#   bash bench/transcribe_speed.sh [BUILD_DIR] [MINUTES...]     (default: build-rel 15 60)
# BUILD_DIR must hold a built kivo-devserver, e.g. a release build made with
#   BUILD_DIR=build-rel bash scripts/build -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON \
#     -DKIVO_BUILD_TESTS=OFF
# Prints one JSON line per length: wall seconds of each process, their ratio (new over old),
# the stage timings each process reported, core count and load average before and after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build-rel}"
shift || true
lengths=("$@")
[[ ${#lengths[@]} -eq 0 ]] && lengths=(15 60)
server="$build/devserver/kivo-devserver"
[[ -x "$server" ]] || { echo "transcribe_speed: no $server; build it first" >&2; exit 1; }
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
fixtures="${KIVO_BENCH_SPEECH_DIR:-/tmp/kivo-bench-speech}"
mkdir -p "$fixtures"

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
# Runs the command, prints its wall seconds on stdout and keeps its first output line in $2.
timed() {
  local out="$1"
  shift
  local start end
  start="$(date +%s.%N)"
  "$@" >"$out.all"
  end="$(date +%s.%N)"
  head -n 1 "$out.all" >"$out"
  python3 -c "print(round($end - $start, 2))"
}

for minutes in "${lengths[@]}"; do
  seconds=$((minutes * 60))
  aac="$fixtures/meeting_${seconds}.aac"
  python3 bench/make_speech_meeting.py "$seconds" "$aac" "$fixtures" >/dev/null
  # The client uploads M4A; the server never sees raw ADTS.
  m4a="$fixtures/meeting_${seconds}.m4a"
  [[ -s "$m4a" && "$m4a" -nt "$aac" ]] ||
    ffmpeg -nostdin -loglevel error -y -i "$aac" -c copy "$m4a"
  load_start="$(loadavg)"
  old_sec="$(timed "$fixtures/old.json" "$server" transcribe "$m4a" --workers 4)"
  new_sec="$(timed "$fixtures/new.json" "$server" transcribe "$m4a")"
  load_end="$(loadavg)"
  python3 - "$seconds" "$old_sec" "$new_sec" "$fixtures/old.json" "$fixtures/new.json" \
    "$(nproc)" "$load_start" "$load_end" "$build_type" <<'PY'
import json, sys
audio, old, new = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
old_run = json.load(open(sys.argv[4]))
new_run = json.load(open(sys.argv[5]))
print(json.dumps({
    "audio_sec": audio,
    "old_workers": old_run["workers"], "old_sec": old, "old_ratio_to_audio": round(old / audio, 3),
    "new_workers": new_run["workers"], "new_sec": new, "new_ratio_to_audio": round(new / audio, 3),
    "new_over_old": round(new / old, 3),
    "segments": new_run["segments"], "same_segment_count": old_run["segments"] == new_run["segments"],
    "new_decode_sec": round(new_run["decode_sec"], 2),
    "new_recognise_sec": round(new_run["recognise_sec"], 2),
    "new_summarize_sec": round(new_run["summarize_sec"], 3),
    "new_embed_sec": round(new_run["embed_sec"], 3),
    "nproc": int(sys.argv[6]), "load_start": sys.argv[7], "load_end": sys.argv[8],
    "build_type": sys.argv[9]}))
PY
done
