#!/usr/bin/env bash
# End-to-end run of the GUI program on its own Xvfb server with Mesa's software Vulkan driver,
# its file dialogs answered by a stub zenity. The program runs from a copy of its folder, so
# the GUI settings and layout it writes at the close stay out of the build.
#
# run-e2e.sh <Pellora> <close program> <sample maker> <PelloraCLI> <rename-holding library> [screenshot folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "$1")"
closer="$(realpath "$2")"
# The frame watch is built beside the close program.
frames="$(realpath "${PELLORA_FRAME_WATCH:-$(dirname "$closer")/pellora_x11_frames}")"
sample_maker="$(realpath "$3")"
cli="$(realpath "$4")"
hold_rename="$(realpath "$5")"
shots="${6:-}"
# shellcheck source=../../platform/smoke/xvfb-session.sh
source "$here/../../platform/smoke/xvfb-session.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/pellora-e2e-XXXXXX")"
cleanup() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

bin="$(dirname "$program")"
mkdir -p "$work/app" "$work/stub" "$work/dialogs"
cp "$program" "$bin/PelloraLogo_64.png" "$work/app/"
cp -r "$bin/Preferences" "$bin/colormanagement" "$work/app/"
ln -s "$here/zenity" "$work/stub/zenity"

start_xvfb "$work" 1920x1080x24 || exit 1
use_software_vulkan
export PATH="$work/stub:$PATH"
export ZENITY_STUB_DIR="$work/dialogs"

/usr/bin/python3 "$here/gui_e2e.py" --work "$work" --program "$work/app/$(basename "$program")" \
  --closer "$closer" --frames "$frames" --sample-maker "$sample_maker" --cli "$cli" --hold-rename "$hold_rename" \
  --psd-dump "$here/../../../tests/support/psd_dump.py" ${shots:+--shots "$shots"}
