#!/usr/bin/env bash
# Time from stopping a recording to a "ready" note on the local dev server, for meeting-like
# recordings of spoken English (espeak-ng paragraphs with 2-20 s pauses between them, both
# sides of the call; bench/make_speech_meeting.py), in a release build:
#   bash bench/stop_to_ready.sh [SECONDS[,SECONDS...]] [BUILD_DIR]
# Default lengths: 60,900,3600 (1, 15 and 60 minutes); default BUILD_DIR: build-rel.
# Each recording is fed from an ADTS file (the same session, trim, pack and sync road as a live
# recording, without waiting for the microphone) to a fresh dev server; the clock starts at the
# "stopped" event and ends when `record --sync` returns.
# Prints one JSON line per length: audio seconds, stop-to-ready seconds, their ratio (both null
# when the note did not end ready), the seconds after which the client ended, the note's final
# status, core count, load average at start and end, build type and flags.
# Exits non-zero when any recording did not end "ready" (every length is still run).
# KIVO_BENCH_KEEP=1 keeps the servers' and clients' folders and logs for a look afterwards.
set -euo pipefail
lengths="${1:-60,900,3600}"
build="${2:-build-rel}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_DEV_OVERRIDES=ON >/dev/null
cmake --build "$build" --target kivo-cli kivo-devserver >/dev/null
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
build_type="$(cache_value CMAKE_BUILD_TYPE)"
flags="$(cache_value CMAKE_CXX_FLAGS) $(cache_value "CMAKE_CXX_FLAGS_${build_type^^}")"
fixtures="${KIVO_BENCH_SPEECH_DIR:-/tmp/kivo-bench-speech}"
mkdir -p "$fixtures"
work="$(mktemp -d)"
server_pid=""
pairer_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  if [[ -n "$pairer_pid" ]]; then kill "$pairer_pid" 2>/dev/null || true; fi
  if [[ -n "${KIVO_BENCH_KEEP:-}" ]]; then echo "stop_to_ready: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

# One recording of `seconds` through a fresh server and a fresh client home; prints its line.
# Returns non-zero when the note did not end "ready".
run_length() {
  local seconds="$1"
  local run="$work/run_$seconds"
  mkdir -p "$run"
  local aac="$fixtures/meeting_${seconds}.aac"
  python3 bench/make_speech_meeting.py "$seconds" "$aac" "$fixtures" >/dev/null

  "$build/devserver/kivo-devserver" serve --port 0 --data "$run/server" >"$run/server.out" \
    2>"$run/server.log" &
  server_pid=$!
  local base=""
  for _ in $(seq 1 100); do
    base="$(sed -n 's/.*"base_url":"\([^"]*\)".*/\1/p' "$run/server.out")"
    [[ -n "$base" ]] && break
    sleep 0.1
  done

  export XDG_DATA_HOME="$run/home"
  # Pair in the background: claim the code as soon as the CLI prints it.
  (
    for _ in $(seq 1 300); do
      uri="$(grep -o 'kivo://pair?[^ ]*' "$run/cli.err" 2>/dev/null | head -n 1 || true)"
      if [[ -n "$uri" ]]; then
        "$build/devserver/kivo-devserver" claim "$uri" --workspace ws_personal --server "$base" \
          --data "$run/server" >/dev/null
        exit 0
      fi
      sleep 0.1
    done
  ) &
  pairer_pid=$!
  local load_start
  load_start="$(loadavg)"
  "$build/cli/kivo-cli" --api-base-url "$base" record --from-adts "$aac" \
    --title "Bench $seconds s" --sync --pair >"$run/cli.out" 2>"$run/cli.err" &
  local cli_pid=$!
  local stopped_at=""
  while kill -0 "$cli_pid" 2>/dev/null; do
    if [[ -z "$stopped_at" ]] && grep -q '"event":"stopped"' "$run/cli.err"; then
      stopped_at="$(date +%s.%N)"
    fi
    sleep 0.02
  done
  local cli_rc=0
  wait "$cli_pid" || cli_rc=$?
  local ended_at
  ended_at="$(date +%s.%N)"
  local load_end
  load_end="$(loadavg)"
  [[ -z "$stopped_at" ]] && stopped_at="$ended_at"
  # A stop waits for running requests; one the client gave up on may run for minutes more.
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  kill "$pairer_pid" 2>/dev/null || true
  wait "$pairer_pid" 2>/dev/null || true
  pairer_pid=""
  if [[ "$cli_rc" -ne 0 ]]; then
    echo "stop_to_ready: kivo-cli ended with $cli_rc for $seconds s; its last words:" >&2
    tail -n 5 "$run/cli.err" >&2
  fi
  python3 - "$run/cli.out" "$seconds" "$stopped_at" "$ended_at" "$cli_rc" "$(nproc)" \
    "$load_start" "$load_end" "$build_type" "$flags" <<'PY'
import json, sys
(out_path, seconds, stopped, ended, cli_rc, nproc, load_start, load_end, build_type,
 flags) = sys.argv[1:]
status = "unknown"
try:
    with open(out_path) as f:
        out = json.load(f)
    note = (out.get("sync") or {}).get("note") or {}
    status = note.get("status") or out.get("status") or "unknown"
except (OSError, ValueError, AttributeError):
    status = "no result from kivo-cli"
audio = float(seconds)
took = float(ended) - float(stopped)
ready = status == "ready"
# A run that did not end ready has no stop-to-ready time, only the time it gave up after.
print(json.dumps({"audio_sec": audio, "stop_to_ready_sec": round(took, 2) if ready else None,
                  "ratio_to_audio": round(took / audio, 3) if ready else None,
                  "ended_after_sec": round(took, 2), "status": status,
                  "cli_exit": int(cli_rc), "nproc": int(nproc), "load_start": load_start,
                  "load_end": load_end, "build_type": build_type, "flags": flags.strip()}),
      flush=True)
sys.exit(0 if ready else 1)
PY
}

failed=0
IFS=',' read -r -a list <<<"$lengths"
for seconds in "${list[@]}"; do
  run_length "$seconds" || failed=1
done
exit "$failed"
