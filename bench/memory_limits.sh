#!/usr/bin/env bash
# PelloraCLI on a 3840 x 2160 render folder (beauty RGBA with a cryptomatte of 100 objects,
# five light passes; passes that compress about as a render does) under a range of address-space
# limits, as a render-farm scheduler sets them with `ulimit -v`. For each limit: the exit status
# and the outcome, "whole" when the document holds every layer of a run without a limit, the
# layers it lacks otherwise, or the Error line that ended the run. A run may take a minute on a
# busy machine. Prints its figures; asserts nothing.
#
#   bench/memory_limits.sh [build folder] [limits in KiB, as ulimit -v takes them...]
#   (default: build, 700000 to 1300000 in steps of 50000)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
shift || true
LIMITS=("$@")
if [ ${#LIMITS[@]} -eq 0 ]; then
  mapfile -t LIMITS < <(seq 700000 50000 1300000)
fi
PY=/usr/bin/python3

# shellcheck source=measure.sh
source bench/measure.sh
bench_start memory-limits
STACK="$WORK/shot010"
"$MAKE_SAMPLE" "$STACK" --width 3840 --height 2160 --objects 100 --render-like >/dev/null
cat "$STACK"/*.exr >/dev/null

# The layer names of a written document, one a line.
layers() {
  "$PY" -c 'import sys; from psd_tools import PSDImage
print("\n".join(sorted(l.name for l in PSDImage.open(sys.argv[1]).descendants())))' "$1"
}

"$CLI" "$STACK" "$WORK/whole.psb" >/dev/null
layers "$WORK/whole.psb" >"$WORK/whole.txt"
rm -f "$WORK/whole.psb"

echo "Memory limits: 3840 x 2160, beauty RGBA + cryptomatte of 100 objects + 5 light passes, 16 bits"
printf '%-16s %-6s %-8s %s\n' "ulimit -v (KiB)" "exit" "seconds" "outcome"
for limit in "${LIMITS[@]}"; do
  out="$WORK/limit.psb"
  start=$(date +%s%N)
  set +e
  (ulimit -v "$limit"; exec "$CLI" "$STACK" "$out") >"$WORK/run.log" 2>&1
  status=$?
  set -e
  tenths=$(( ($(date +%s%N) - start) / 100000000 ))
  if [ -f "$out" ]; then
    layers "$out" >"$WORK/limit.txt"
    missing=$(comm -23 "$WORK/whole.txt" "$WORK/limit.txt" | paste -sd, -)
    outcome=${missing:+without $missing}
    outcome=${outcome:-whole}
    rm -f "$out"
  else
    outcome="no document: $(grep -m1 ERROR "$WORK/run.log" | sed 's/^[^[]*\[[^]]*\] *//')"
  fi
  if grep -q "holds 0 samples\|std::bad_alloc" "$WORK/run.log"; then
    outcome="$outcome (and a misleading or bare line)"
  fi
  printf '%-16s %-6s %-8s %s\n' "$limit" "$status" "$((tenths / 10)).$((tenths % 10))" "$outcome"
done
