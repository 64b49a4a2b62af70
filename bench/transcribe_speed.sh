#!/usr/bin/env bash
# The dev server's transcription alone (decode, voice activity, recognition, then the summary
# and embedding analysis) on meeting-like recordings of spoken English with pauses
# (bench/make_speech_meeting.py), as whole `kivo-devserver transcribe` processes: four
# recognisers (the old fixed count) against the default (one per hardware thread), in the
# same run.
#   bash bench/transcribe_speed.sh [BUILD_DIR] [MINUTES...]     (default: build-rel 15 60)
# ROUNDS=N (default 1) repeats each pair; odd rounds run old then new, even rounds new then
# old, so a machine whose load drifts does not always favour the same side. The best wall time
# of each side is compared.
# BUILD_DIR must hold a built kivo-devserver, e.g. a release build made with
#   BUILD_DIR=build-rel bash scripts/build -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_BENCH=ON \
#     -DKIVO_BUILD_TESTS=OFF
# Prints one JSON line per length: wall seconds of every process, the best of each side and
# their ratio (new over old), CPU seconds and peak memory of each side's best run, the stage
# timings the new side reported, core count and load average before and after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${1:-build-rel}"
shift || true
lengths=("$@")
[[ ${#lengths[@]} -eq 0 ]] && lengths=(15 60)
rounds="${ROUNDS:-1}"
server="$build/devserver/kivo-devserver"
[[ -x "$server" ]] || { echo "transcribe_speed: no $server; build it first" >&2; exit 1; }
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
fixtures="${KIVO_BENCH_SPEECH_DIR:-/tmp/kivo-bench-speech}"
mkdir -p "$fixtures"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# One process: NAME then the worker flag (if any). Appends
# {"side","wall_sec","cpu_sec","max_rss_mb","report"} to $work/runs.jsonl.
run_side() {
  local side="$1"
  shift
  local start end
  start="$(date +%s.%N)"
  /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$server" transcribe "$m4a" "$@" \
    >"$work/out.jsonl"
  end="$(date +%s.%N)"
  python3 - "$side" "$start" "$end" "$work/time.txt" "$work/out.jsonl" >>"$work/runs.jsonl" <<'PY'
import json, sys
side, start, end, time_path, out_path = sys.argv[1:]
user, system, rss_kb = open(time_path).read().split()[-3:]
with open(out_path) as f:
    report = json.loads(f.readline())
print(json.dumps({"side": side, "wall_sec": round(float(end) - float(start), 2),
                  "cpu_sec": round(float(user) + float(system), 1),
                  "max_rss_mb": round(int(rss_kb) / 1024), "report": report}))
PY
}

for minutes in "${lengths[@]}"; do
  seconds=$((minutes * 60))
  aac="$fixtures/meeting_${seconds}.aac"
  python3 bench/make_speech_meeting.py "$seconds" "$aac" "$fixtures" >/dev/null
  # The client uploads M4A; the server never sees raw ADTS.
  m4a="$fixtures/meeting_${seconds}.m4a"
  [[ -s "$m4a" && "$m4a" -nt "$aac" ]] ||
    ffmpeg -nostdin -loglevel error -y -i "$aac" -c copy "$m4a"
  : >"$work/runs.jsonl"
  load_start="$(loadavg)"
  for ((round = 1; round <= rounds; round++)); do
    if ((round % 2 == 1)); then
      run_side old --workers 4
      run_side new
    else
      run_side new
      run_side old --workers 4
    fi
  done
  load_end="$(loadavg)"
  python3 - "$seconds" "$work/runs.jsonl" "$(nproc)" "$load_start" "$load_end" \
    "$build_type" <<'PY'
import json, sys
audio = float(sys.argv[1])
runs = [json.loads(line) for line in open(sys.argv[2])]
best = {}
for run in runs:
    if run["side"] not in best or run["wall_sec"] < best[run["side"]]["wall_sec"]:
        best[run["side"]] = run
old, new = best["old"], best["new"]
segments = {json.dumps(r["report"]["segments"]) for r in runs}
print(json.dumps({
    "audio_sec": audio, "speech_sec": new["report"]["speech_sec"],
    "pieces": new["report"]["pieces"],
    "old_workers": old["report"]["workers"], "new_workers": new["report"]["workers"],
    "walls": [[r["side"], r["wall_sec"]] for r in runs],
    "old_sec": old["wall_sec"], "new_sec": new["wall_sec"],
    "new_over_old": round(new["wall_sec"] / old["wall_sec"], 3),
    "old_ratio_to_audio": round(old["wall_sec"] / audio, 3),
    "new_ratio_to_audio": round(new["wall_sec"] / audio, 3),
    "old_cpu_sec": old["cpu_sec"], "new_cpu_sec": new["cpu_sec"],
    "old_max_rss_mb": old["max_rss_mb"], "new_max_rss_mb": new["max_rss_mb"],
    "segments": new["report"]["segments"], "same_segment_count": len(segments) == 1,
    "decode_sec": round(new["report"]["decode_sec"], 2),
    "recognise_sec": round(new["report"]["recognise_sec"], 2),
    "summarize_sec": round(new["report"]["summarize_sec"], 3),
    "embed_sec": round(new["report"]["embed_sec"], 3),
    "nproc": int(sys.argv[3]), "load_start": sys.argv[4], "load_end": sys.argv[5],
    "build_type": sys.argv[6]}), flush=True)
PY
done
