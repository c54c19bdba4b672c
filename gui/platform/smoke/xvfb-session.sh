# Sourced by the GUI's Xvfb tests (bash). Defines:
#   wait_for <seconds> <command...>   polls the command every 0.1 s until it holds or the time is up
#   start_xvfb <work dir> <WxHxD>     starts Xvfb on a free display, exports DISPLAY, sets xvfb_pid
#   use_software_vulkan               Mesa's software driver, and the validation layer when installed
# The caller's EXIT trap stops Xvfb (kill "$xvfb_pid").

xvfb_pid=""

wait_for() {
  local seconds="$1"; shift
  local deadline=$(( $(date +%s) + seconds ))
  until "$@"; do
    if [ "$(date +%s)" -ge "$deadline" ]; then return 1; fi
    sleep 0.1
  done
}

start_xvfb() {
  local work="$1" screen="$2"
  # Xvfb picks a free display itself and writes its number to fd 3. -noreset: by default the
  # server resets when its last client leaves, and a program started meanwhile (the next run
  # after a close) cannot open the display; on a busy machine the reset takes long enough to hit.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display_known() { grep -q '^[0-9]' "$work/display" 2>/dev/null; }
  if ! wait_for 60 display_known; then
    echo "Xvfb did not start"; cat "$work/xvfb.log"; return 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

use_software_vulkan() {
  # Mesa's software driver, when installed, so the test never depends on a GPU.
  local icd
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
}
