#!/usr/bin/env bash
# Runs the platform smoke program on its own Xvfb server with Mesa's software Vulkan driver,
# closes its window through WM_DELETE_WINDOW and passes on its exit status.
#
# run-smoke.sh <smoke program> <close program> [screenshot.ppm]
set -euo pipefail
smoke="$1"
closer="$2"
screenshot="${3:-}"
# shellcheck source=xvfb-session.sh
source "$(dirname "$0")/xvfb-session.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/pellora-smoke-XXXXXX")"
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

start_xvfb "$work" 800x600x24 || exit 1
use_software_vulkan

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
