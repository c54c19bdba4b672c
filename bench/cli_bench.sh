#!/usr/bin/env bash
# PelloraCLI on a 3840 x 2160 render folder next to the floor of the job (every
# file decoded at once, every output channel deflated on all cores; our own
# bench/cli_floor_bench.cpp), ImageMagick packing the same passes into a 16-bit
# layered PSD, and oiiotool reading them; then how PelloraCLI scales with the
# image size and the number of cryptomatte objects. Prints its figures; asserts
# nothing. Run it on an idle machine: other work on the cores shows in every figure.
#
#   bench/cli_bench.sh [build folder]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
PY=/usr/bin/python3

# shellcheck source=measure.sh
source bench/measure.sh
bench_start cli-bench cli_floor_bench
FLOOR="$BUILD_DIR/bin/cli_floor_bench"

STACK="$WORK/shot010"
make_stack "$STACK" 3840 2160 100 6
mapfile -t EXRS < <(ls -1 "$STACK"/*.exr)
BEAUTY="$STACK/shot010.Beauty.exr"
mapfile -t LIGHTS < <(ls -1 "$STACK"/shot010.*.exr | grep -v Beauty)

read -r CLI_S CLI_MB < <(measure "$CLI" -i "$STACK" -o "$WORK/out.psb" -bd 16)

# Raw 16-bit channel bytes of the document PelloraCLI wrote, as psd-tools counts them.
RAW_BYTES="$("$PY" - "$WORK/out.psb" <<'PYEOF'
import sys
from psd_tools import PSDImage
psd = PSDImage.open(sys.argv[1])
raw = 0
for layer in psd.descendants():
    record = layer._record
    for channel in record.channel_info:
        box = record.mask_data if channel.id == -2 and record.mask_data is not None else record
        raw += (box.right - box.left) * (box.bottom - box.top) * psd.depth // 8
print(raw)
PYEOF
)"
read -r FLOOR_S FLOOR_MB < <(measure "$FLOOR" "$STACK" "$RAW_BYTES" $((3840 * 2160 * 2)))

OIIO_ARGS=()
for f in "${EXRS[@]}"; do OIIO_ARGS+=(-i:now=1 "$f"); done
read -r READ_S READ_MB < <(measure oiiotool --native "${OIIO_ARGS[@]}")

# ImageMagick writes its first image as the merged composite and every image as a
# layer: the beauty goes first as the composite, then the seven passes as layers. It
# gets the beauty's own channels in a file of their own (not timed), without the
# cryptomatte it would decode for nothing.
IM_BEAUTY="$WORK/beauty.exr"
oiiotool "$BEAUTY" --ch R,G,B,A -d half -o "$IM_BEAUTY"
read -r IM_S IM_MB < <(measure convert "$IM_BEAUTY" "$IM_BEAUTY" "${LIGHTS[@]}" -depth 16 -compress Zip "$WORK/magick.psd")

PSB_MB="$(du -m "$WORK/out.psb" | cut -f1)"
IM_PSD_MB="$(du -m "$WORK/magick.psd" | cut -f1)"

# Scaling: image size at 100 objects, number of objects at 1K.
SCALING=()
for case in "1024 576 100" "2048 1152 100" "3840 2160 100" "1024 576 10" "1024 576 1000"; do
  read -r w h n <<<"$case"
  folder="$WORK/scale_${w}_${n}/shot010"
  make_stack "$folder" "$w" "$h" "$n" 6
  read -r s mb < <(measure "$CLI" -i "$folder" -o "$WORK/scale.psb" -bd 16)
  SCALING+=("$w $h $n $s $mb")
  rm -rf "$(dirname "$folder")" "$WORK/scale.psb"
done

"$PY" - "$CLI_S" "$CLI_MB" "$FLOOR_S" "$FLOOR_MB" "$READ_S" "$READ_MB" "$IM_S" "$IM_MB" "$RAW_BYTES" "$(nproc)" \
  "$PSB_MB" "$IM_PSD_MB" "${SCALING[@]}" <<'PYEOF'
import os, sys
(cli, cli_mb, floor, floor_mb, read, read_mb, im, im_mb, raw, cores, psb_mb, im_psd_mb), scaling = sys.argv[1:13], sys.argv[13:]
cli, floor, read, im = float(cli), float(floor), float(read), float(im)
print("PelloraCLI benchmark: 3840 x 2160, beauty RGBA + 6 light passes RGB (half, ZIP EXR),")
print("                      cryptomatte with 3 rank layers and 100 objects; 16 bits to PSB")
print(f"  machine: {cores} cores, load average {os.getloadavg()[0]:.1f} at the end")
print(f"  PelloraCLI             {cli:8.2f} s   peak {cli_mb:>6} MiB   document {psb_mb} MiB")
print(f"  floor                  {floor:8.2f} s   peak {floor_mb:>6} MiB   (files decoded at once + {int(raw) / 2**20:.0f} MiB deflated on all cores)")
print(f"  ImageMagick to PSD     {im:8.2f} s   peak {im_mb:>6} MiB   document {im_psd_mb} MiB (passes only, no cryptomatte)")
print(f"  oiiotool read only     {read:8.2f} s   peak {read_mb:>6} MiB")
print(f"  PelloraCLI / floor       {cli / floor:6.2f} x   (target <= 1.6)")
print(f"  ImageMagick / PelloraCLI {im / cli:6.2f} x   (target >= 1)")
print(f"  PelloraCLI / oiiotool    {cli / read:6.2f} x")
print(f"  PelloraCLI peak          {int(cli_mb):6d} MiB (target <= 1200 MB = {1200e6 / 2**20:.0f} MiB)")
print()
print("Scaling (16 bits to PSB)")
print(f"  {'image':>11} {'objects':>8} {'wall s':>8} {'peak MiB':>9}")
for row in scaling:
    w, h, n, s, mb = row.split()
    print(f"  {w + ' x ' + h:>11} {n:>8} {float(s):8.2f} {mb:>9}")
PYEOF
