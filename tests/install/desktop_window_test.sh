#!/usr/bin/env bash
# In a real X session: the window the desktop entry starts carries the entry's StartupWMClass
# as its class (so the shell matches window and launcher) and the app's icon.
#
#   desktop_window_test.sh KIVO_AI DESKTOP_FILE SCRATCH_DIR   (run inside xvfb-run)
set -euo pipefail
app="$1" desktop="$2" scratch="$3"
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch/data" "$scratch/config" "$scratch/runtime"
chmod 700 "$scratch/runtime"
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ -n "$wm_class" ]] || fail "no StartupWMClass in $desktop"
XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" \
  DBUS_SESSION_BUS_ADDRESS=disabled: "$app" --exit-after 30000 >"$scratch/app.log" 2>&1 &
pid=$!
props=""
for _ in $(seq 1 200); do
  props=$(xprop -name "Kivo AI" WM_CLASS _NET_WM_ICON 2>/dev/null | head -n 3) && [[ "$props" == *Icon* ]] && break
  kill -0 "$pid" 2>/dev/null || { cat "$scratch/app.log"; fail "kivo-ai ended before its window showed"; }
  sleep 0.1
done
grep -q "^WM_CLASS(STRING) = .*\"$wm_class\"" <<<"$props" || fail "window class is not $wm_class: $props"
grep -q 'Icon (' <<<"$props" || fail "the window has no icon: $props"
echo "window class $wm_class, icon set"
