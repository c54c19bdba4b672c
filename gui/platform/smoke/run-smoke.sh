#!/usr/bin/env bash
# Runs the platform smoke program on its own Xvfb server with Mesa's software Vulkan driver,
# closes its window through WM_DELETE_WINDOW and passes on its exit status.
#
# run-smoke.sh <smoke program> <close program> [screenshot.ppm]
set -euo pipefail
smoke="$1"
closer="$2"
screenshot="${3:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/pellora-smoke-XXXXXX")"
xvfb_pid=""
smoke_pid=""
cleanup() {
  if [ -n "$smoke_pid" ] && kill -0 "$smoke_pid" 2>/dev/null; then kill "$smoke_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

show_logs() {
  for f in "$work"/*.log; do echo "--- $(basename "$f")"; cat "$f"; done
}

# Polls `condition` every 0.1 s until it holds or `seconds` pass.
wait_for() {
  local seconds="$1"; shift
  local deadline=$(( $(date +%s) + seconds ))
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then return 1; fi
    sleep 0.1
  done
}

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_known() { grep -q '^[0-9]' "$work/display" 2>/dev/null; }
if ! wait_for 60 display_known; then
  echo "Xvfb did not start"; show_logs; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

# Mesa's software driver, when installed, so the test never depends on a GPU.
for icd in /usr/share/vulkan/icd.d/lvp_icd.*.json; do
  if [ -f "$icd" ]; then export VK_ICD_FILENAMES="$icd"; break; fi
done
# The validation layer, when installed, reports every misuse of Vulkan on standard output.
if [ -f /usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json ]; then
  export VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
  export VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT
fi

# Under AddressSanitizer: the driver and the layer are unloaded before the leak check runs, so
# what they keep cannot be told apart from ours; the headless tests check our own objects.
if [ -n "${ASAN_OPTIONS:-}" ]; then export ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0"; fi

args=()
if [ -n "$screenshot" ]; then args=(--screenshot "$screenshot"); fi
"$smoke" "${args[@]}" >"$work/smoke.log" 2>"$work/smoke-stderr.log" &
smoke_pid=$!

ready_or_gone() { grep -q '^READY ' "$work/smoke.log" || ! kill -0 "$smoke_pid" 2>/dev/null; }
if ! wait_for 240 ready_or_gone; then
  echo "smoke program not ready in time"; show_logs; exit 1
fi
if ! grep -q '^READY ' "$work/smoke.log"; then
  status=0; wait "$smoke_pid" || status=$?
  smoke_pid=""
  echo "smoke program ended early with status $status"; show_logs; exit 1
fi

window="$(awk '/^READY /{print $2; exit}' "$work/smoke.log")"
"$closer" "$window"

gone() { ! kill -0 "$smoke_pid" 2>/dev/null; }
if ! wait_for 60 gone; then
  echo "smoke program did not close"; show_logs; exit 1
fi
status=0; wait "$smoke_pid" || status=$?
smoke_pid=""
if [ "$status" -ne 0 ]; then
  echo "smoke program ended with status $status"; show_logs; exit "$status"
fi
if grep -q 'Validation Error' "$work/smoke.log"; then
  echo "Vulkan validation errors"; show_logs; exit 1
fi
