#!/usr/bin/env bash
# Time from stopping a recording to a "ready" note on the local dev server, for a recording of
# spoken English (espeak-ng) of about SECONDS seconds, in a release build:
#   bash bench/stop_to_ready.sh [SECONDS] [BUILD_DIR]
# The recording is fed from an ADTS file (the same session, trim, pack and sync road as a live
# recording, without waiting for the microphone); the clock starts at the "stopped" event.
# Prints one JSON line: audio seconds, stop-to-ready seconds and their ratio.
set -euo pipefail
seconds="${1:-60}"
build="${2:-build-rel}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_DEV_OVERRIDES=ON >/dev/null
cmake --build "$build" --target kivo-cli kivo-devserver >/dev/null
work="$(mktemp -d)"
trap 'kill "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

text="Good morning everyone and thank you for joining the quarterly planning meeting. "
text+="We will review the budget for the new office, the hiring plan and the product roadmap. "
text+="The finance team needs the final numbers by Friday, and we should send the contract to "
text+="the customer before the end of the month. "
speech="$work/speech.wav"
espeak-ng -v en-us -s 150 -w "$speech" "$text"
# Repeat the paragraph (with a pause) until it lasts the requested time.
ffmpeg -nostdin -loglevel error -y -stream_loop -1 -i "$speech" -t "$seconds" \
  -af "pan=stereo|c0=c0|c1=0*c0" -ar 48000 -c:a aac -b:a 64k -f adts "$work/meeting.aac"

"$build/devserver/kivo-devserver" serve --port 0 --data "$work/server" >"$work/server.out" \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  base="$(sed -n 's/.*"base_url":"\([^"]*\)".*/\1/p' "$work/server.out")"
  [[ -n "$base" ]] && break
  sleep 0.1
done

export XDG_DATA_HOME="$work/home"
# Pair in the background: claim the code as soon as the CLI prints it.
(
  for _ in $(seq 1 300); do
    uri="$(grep -o 'kivo://pair?[^ ]*' "$work/cli.err" 2>/dev/null | head -n 1 || true)"
    if [[ -n "$uri" ]]; then
      "$build/devserver/kivo-devserver" claim "$uri" --workspace ws_personal --server "$base" \
        --data "$work/server" >/dev/null
      exit 0
    fi
    sleep 0.1
  done
) &
"$build/cli/kivo-cli" --api-base-url "$base" record --from-adts "$work/meeting.aac" \
  --title "Bench" --sync --pair >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!
stopped_at=""
while kill -0 "$cli_pid" 2>/dev/null; do
  if [[ -z "$stopped_at" ]] && grep -q '"event":"stopped"' "$work/cli.err"; then
    stopped_at="$(date +%s.%N)"
  fi
  sleep 0.02
done
if ! wait "$cli_pid"; then
  echo "stop_to_ready: kivo-cli failed:" >&2
  tail -n 20 "$work/cli.err" >&2
  exit 1
fi
ended_at="$(date +%s.%N)"
[[ -z "$stopped_at" ]] && stopped_at="$ended_at"
python3 - "$work/cli.out" "$seconds" "$stopped_at" "$ended_at" <<'PY'
import json, sys
out = json.load(open(sys.argv[1]))
note = out["sync"]["note"]
assert note["status"] == "ready", note
audio = float(sys.argv[2])
took = float(sys.argv[4]) - float(sys.argv[3])
print(json.dumps({"audio_sec": audio, "stop_to_ready_sec": round(took, 2),
                  "ratio_to_audio": round(took / audio, 3), "status": note["status"]}))
PY
