#!/usr/bin/env bash
# PelloraCLI of two builds (this release and an earlier one) on the same 3840 x 2160 render
# folders, once of EXR files and once of TIFF files: each run of one build is followed by a
# run of the other (the first of each round alternates), all pinned with taskset to the same
# cores, so that other work on a shared machine falls on both alike. Prints, per build and
# format, the median wall time and its spread, and the median of the per-round ratios.
#
#   bench/release_bench.sh <build A> <build B> [rounds] [cores]     (default: 5 rounds, cores 0-3)
#
# The folders: pellora_make_sample of build A, --render-like, a beauty RGBA with a cryptomatte
# of 100 objects in three rank layers and six light passes (half, ZIP EXR); the TIFF folder holds
# the same passes as 32-bit float ZIP TIFF in strips of 32 rows, as oiiotool writes them (the
# beauty as shot010.tif, no cryptomatte). Every run writes a 16-bit PSB. Asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
A_DIR="${1:?build folder A}"
B_DIR="${2:?build folder B}"
ROUNDS="${3:-5}"
CORES="${4:-0-3}"
PY=/usr/bin/python3

# shellcheck source=measure.sh
source bench/measure.sh
MAKE_SAMPLE="$A_DIR/bin/pellora_make_sample"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellora-release-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

EXR="$WORK/exr/shot010"
make_stack "$EXR" 3840 2160 100 6 --render-like
TIF="$WORK/tif/shot010"
mkdir -p "$TIF"
for f in "$EXR"/*.exr; do
  name="$(basename "$f" .exr)"
  channels=R,G,B
  # The beauty under the bare shot name, which the factory preferences take as the beauty.
  [[ "$name" == *Beauty ]] && channels=R,G,B,A && name="${name%.Beauty}"
  oiiotool "$f" --ch "$channels" -d float --compression zip -o "$TIF/$name.tif"
done
cat "$TIF"/*.tif >/dev/null
# The same preferences as each build's own, reading TIFF files.
for build in A B; do
  dir_var="${build}_DIR"
  "$PY" - "${!dir_var}/bin/Preferences/Settings.json" "$WORK/tif-$build.json" <<'PYEOF'
import json, sys
prefs = json.load(open(sys.argv[1]))
prefs["Settings"]["FileExtensions"] = [".tif"]
json.dump(prefs, open(sys.argv[2], "w"), indent=4)
PYEOF
done

# One pinned run: "<wall seconds> <peak MiB>".
run() {
  local build="$1" format="$2" dir_var="${1}_DIR"
  local cli="${!dir_var}/bin/PelloraCLI"
  if [[ "$format" == exr ]]; then
    measure taskset -c "$CORES" "$cli" -i "$EXR" -o "$WORK/out-$build.psb" -bd 16
  else
    measure taskset -c "$CORES" "$cli" -i "$TIF" -o "$WORK/out-$build.psb" -bd 16 -c "$WORK/tif-$build.json"
  fi
}

ROWS=()
for round in $(seq 1 "$ROUNDS"); do
  for format in exr tif; do
    order=(A B)
    (( round % 2 == 0 )) && order=(B A)
    for build in "${order[@]}"; do
      read -r s mb < <(run "$build" "$format")
      ROWS+=("$round $format $build $s $mb $(cut -d' ' -f1 /proc/loadavg)")
    done
  done
done

"$PY" - "$A_DIR" "$B_DIR" "$CORES" "$(nproc)" "${ROWS[@]}" <<'PYEOF'
import statistics, sys
a_dir, b_dir, cores, ncpu, rows = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
runs = {}
loads = []
for row in rows:
    rnd, fmt, build, s, mb, load = row.split()
    runs.setdefault((fmt, build), []).append((int(rnd), float(s), int(mb)))
    loads.append(float(load))
print(f"PelloraCLI, 3840 x 2160, beauty + cryptomatte (100 objects) + 6 light passes, 16-bit PSB")
print(f"  A = {a_dir}   B = {b_dir}")
print(f"  pinned to cores {cores} of {ncpu}; load average {min(loads):.1f} to {max(loads):.1f} during the runs")
print(f"  {'format':6} {'build':5} {'median s':>9} {'min s':>7} {'max s':>7} {'peak MiB':>9}   runs")
for fmt in ("exr", "tif"):
    for build in ("A", "B"):
        r = runs[(fmt, build)]
        times = [s for _, s, _ in r]
        print(f"  {fmt:6} {build:5} {statistics.median(times):9.2f} {min(times):7.2f} {max(times):7.2f} "
              f"{statistics.median([m for _, _, m in r]):9.0f}   {' '.join(f'{t:.2f}' for t in times)}")
    a = {rnd: s for rnd, s, _ in runs[(fmt, "A")]}
    b = {rnd: s for rnd, s, _ in runs[(fmt, "B")]}
    ratios = [a[k] / b[k] for k in sorted(a)]
    print(f"  {fmt:6} A / B: median of rounds {statistics.median(ratios):.3f} (from {min(ratios):.3f} to "
          f"{max(ratios):.3f}), of medians {statistics.median(a.values()) / statistics.median(b.values()):.3f}")
PYEOF
