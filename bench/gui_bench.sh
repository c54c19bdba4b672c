#!/usr/bin/env bash
# The GUI program's load of a 3840 x 2160 render folder (beauty, five light passes, a
# cryptomatte of 100 objects), previews included, without a window (bench/gui_load_bench.cpp),
# beside PelloraCLI turning the same folder into a document; both run in turns, a few rounds,
# on a warm page cache. Then the memory the GUI keeps once the big stack is released, by a
# write or by a small load in its place, against what the small stack alone needs. Prints its
# figures; asserts nothing. Other work on the machine shows in every figure.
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
make_stack "$BIG" 3840 2160 100 5
make_stack "$SMALL" 1024 576 10 5

# One key of a gui_load_bench report.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }

ROWS=()
for round in $(seq 1 "$ROUNDS"); do
  read -r cli_s cli_mb < <(measure "$CLI" -i "$BIG" -o "$WORK/cli.psb" -bd 16)
  rm -f "$WORK/cli.psb"
  measure "$GUI" "$BIG" "$WORK/gui.txt" >/dev/null
  ROWS+=("$cli_s $cli_mb $(value "$WORK/gui.txt" load_seconds) $(value "$WORK/gui.txt" peak_mib) \
$(value "$WORK/gui.txt" step_Generating_Layer_Stack) $(value "$WORK/gui.txt" step_Optimizing_Difference) \
$(value "$WORK/gui.txt" step_Generating_Previews)")
done

# Memory once the big stack is gone: replaced by the small one, or written; the small alone.
measure "$GUI" "$BIG" "$WORK/then-load.txt" --then-load "$SMALL" >/dev/null
measure "$GUI" "$BIG" "$WORK/then-write.txt" --then-write "$WORK/written.psb" >/dev/null
rm -f "$WORK/written.psb"
measure "$GUI" "$SMALL" "$WORK/small.txt" >/dev/null

"$PY" - "$(nproc)" "$(value "$WORK/then-load.txt" resident_mib)" "$(value "$WORK/then-write.txt" resident_mib)" \
  "$(value "$WORK/small.txt" resident_mib)" "${ROWS[@]}" <<'PYEOF'
import os, statistics, sys
cores, after_load, after_write, small = sys.argv[1:5]
rows = [[float(x) for x in row.split()] for row in sys.argv[5:]]
print("GUI load benchmark: 3840 x 2160, beauty RGBA + 5 light passes RGB (half, ZIP EXR),")
print("                    cryptomatte with 3 rank layers and 100 objects; 16 bits, previews at 1920")
print(f"  machine: {cores} cores, load average {os.getloadavg()[0]:.1f} at the end")
print(f"  {'round':>5} {'CLI s':>7} {'CLI MiB':>8} {'GUI s':>7} {'GUI MiB':>8} {'ratio':>6} {'peaks':>6}"
      f"   GUI steps: stack / difference / previews s")
for i, (cli, cli_mb, gui, gui_mb, stack, diff, previews) in enumerate(rows, 1):
    print(f"  {i:>5} {cli:7.2f} {cli_mb:8.0f} {gui:7.2f} {gui_mb:8.0f} {gui / cli:6.2f} {gui_mb / cli_mb:6.2f}"
          f"   {stack:.2f} / {diff:.2f} / {previews:.2f}")
cli = statistics.median(r[0] for r in rows)
gui = statistics.median(r[2] for r in rows)
cli_mb = statistics.median(r[1] for r in rows)
gui_mb = statistics.median(r[3] for r in rows)
print(f"  median: PelloraCLI {cli:.2f} s, peak {cli_mb:.0f} MiB; GUI load {gui:.2f} s, peak {gui_mb:.0f} MiB")
print(f"  GUI load / PelloraCLI  {gui / cli:5.2f} x   (target <= 1.15)")
print(f"  GUI peak / CLI peak    {gui_mb / cli_mb:5.2f} x   (target <= 1.2)")
print()
print("Resident memory once the 4K stack is released (small stack: 1024 x 576, 10 objects)")
print(f"  small stack alone              {int(small):6d} MiB")
for name, mib in (("4K stack, then the small load", after_load), ("4K stack, then written", after_write)):
    print(f"  {name:30} {int(mib):6d} MiB   ({int(mib) - int(small):+d} MiB; target <= +{300e6 / 2**20:.0f})")
PYEOF
