#!/usr/bin/env bash
# The GUI program's load of a 3840 x 2160 render folder (beauty, five light passes, a
# cryptomatte of 100 objects; passes that compress about as a render does) against the same
# phase of PelloraCLI. Like phases are compared:
#   PelloraCLI: from its start to its "Writing File" banner (preferences, matching, reading,
#               difference layers); its whole run, with the write, is shown beside it;
#   GUI:        from the folder picker's answer to the tree taken by the frame loop
#               (bench/gui_load_bench.cpp: the application model's own load task, with the
#               same steps plus the tree and the layer previews), without a window: no frame
#               is drawn and no preview is uploaded to a GPU.
# Both run in turns, a few rounds, on a warm page cache. Then the memory the GUI keeps once the
# big stack is released, by a write or by a small load in its place, against what the small
# stack alone needs. Prints its figures; asserts nothing. Other work on the machine shows in
# every figure.
#
#   bench/gui_bench.sh [build folder] [rounds]       (default: build, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
ROUNDS="${2:-3}"
PY=/usr/bin/python3

# shellcheck source=measure.sh
source bench/measure.sh
bench_start gui-bench gui_load_bench
GUI="$BUILD_DIR/bin/gui_load_bench"

BIG="$WORK/big/shot010"
SMALL="$WORK/small/shot020"
make_stack "$BIG" 3840 2160 100 5 --render-like
make_stack "$SMALL" 1024 576 10 5 --render-like
# How a light pass compresses: its file against its raw half samples.
LIGHT_RATIO="$(( 3840 * 2160 * 3 * 2 * 100 / $(stat -c %s "$BIG/shot010.Diffuse.exr") ))"

# One key of a gui_load_bench report.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }

ROWS=()
for round in $(seq 1 "$ROUNDS"); do
  read -r cli_load cli_s cli_mb < <(measure_to_line "Writing File" "$CLI" -i "$BIG" -o "$WORK/cli.psb" -bd 16)
  rm -f "$WORK/cli.psb"
  measure "$GUI" "$BIG" "$WORK/gui.txt" >/dev/null
  ROWS+=("$cli_load $cli_s $cli_mb $(value "$WORK/gui.txt" load_seconds) $(value "$WORK/gui.txt" peak_mib) \
$(value "$WORK/gui.txt" step_Generating_Layer_Stack) $(value "$WORK/gui.txt" step_Optimizing_Difference) \
$(value "$WORK/gui.txt" step_Generating_Previews)")
done

# Memory once the big stack is gone: replaced by the small one, or written; the small alone.
measure "$GUI" "$BIG" "$WORK/then-load.txt" --then-load "$SMALL" >/dev/null
measure "$GUI" "$BIG" "$WORK/then-write.txt" --then-write "$WORK/written.psb" >/dev/null
rm -f "$WORK/written.psb"
measure "$GUI" "$SMALL" "$WORK/small.txt" >/dev/null

"$PY" - "$(nproc)" "$LIGHT_RATIO" "$(value "$WORK/then-load.txt" resident_mib)" \
  "$(value "$WORK/then-write.txt" resident_mib)" "$(value "$WORK/small.txt" resident_mib)" "${ROWS[@]}" <<'PYEOF'
import os, statistics, sys
cores, ratio, after_load, after_write, small = sys.argv[1:6]
rows = [[float(x) for x in row.split()] for row in sys.argv[6:]]
print("GUI load benchmark: 3840 x 2160, beauty RGBA + 5 light passes RGB (half, ZIP EXR, a light pass")
print(f"                    compressed {int(ratio) / 100:.2f} : 1), cryptomatte with 3 rank layers and 100 objects;")
print("                    16 bits, previews at the GUI settings' resolution")
print(f"  machine: {cores} cores, load average {os.getloadavg()[0]:.1f} at the end")
print("  PelloraCLI load: start to its 'Writing File' banner; GUI load: folder answer to the tree")
print(f"  {'round':>5} {'CLI load':>8} {'CLI all':>8} {'CLI MiB':>8} {'GUI load':>8} {'GUI MiB':>8} {'ratio':>6} {'peaks':>6}"
      f"   GUI steps: stack / difference / previews s")
for i, (cli_load, cli, cli_mb, gui, gui_mb, stack, diff, previews) in enumerate(rows, 1):
    print(f"  {i:>5} {cli_load:8.2f} {cli:8.2f} {cli_mb:8.0f} {gui:8.2f} {gui_mb:8.0f} {gui / cli_load:6.2f}"
          f" {gui_mb / cli_mb:6.2f}   {stack:.2f} / {diff:.2f} / {previews:.2f}")
def median(column):
    return statistics.median(r[column] for r in rows)
cli_load, cli, cli_mb, gui, gui_mb, previews = median(0), median(1), median(2), median(3), median(4), median(7)
print(f"  median: PelloraCLI load {cli_load:.2f} s, whole run {cli:.2f} s, peak {cli_mb:.0f} MiB;"
      f" GUI load {gui:.2f} s (previews {previews:.2f} s), peak {gui_mb:.0f} MiB")
# Each round's GUI against the console run just before it, which met the same load.
ratios = [r[3] / r[0] for r in rows]
whole = [r[3] / r[1] for r in rows]
print(f"  GUI load / PelloraCLI load        {statistics.median(ratios):5.2f} x   (median of the rounds; "
      f"{min(ratios):.2f} to {max(ratios):.2f})")
print(f"  GUI load / PelloraCLI whole run   {statistics.median(whole):5.2f} x   (target <= 1.15)")
print(f"  GUI peak / CLI peak               {gui_mb / cli_mb:5.2f} x   (target <= 1.2)")
print()
print("Resident memory once the 4K stack is released (small stack: 1024 x 576, 10 objects)")
print(f"  small stack alone              {int(small):6d} MiB")
for name, mib in (("4K stack, then the small load", after_load), ("4K stack, then written", after_write)):
    print(f"  {name:30} {int(mib):6d} MiB   ({int(mib) - int(small):+d} MiB; target <= +{300e6 / 2**20:.0f})")
PYEOF
