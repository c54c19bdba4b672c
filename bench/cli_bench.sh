#!/usr/bin/env bash
# PelloraCLI on a 3840 x 2160 render folder, next to what OpenImageIO alone needs
# to read the same files and what ImageMagick needs to pack the passes into a
# 16-bit layered PSD. Prints its figures; asserts nothing.
#
#   bench/cli_bench.sh [build folder]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
PY=/usr/bin/python3

cmake --build "$BUILD_DIR" --target PelloraCLI pellora_make_sample >/dev/null
CLI="$BUILD_DIR/bin/PelloraCLI"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellora-cli-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
STACK="$WORK/shot010"

# Beauty RGBA and six light passes RGB (half, ZIP); one cryptomatte with three rank
# layers and 100 objects (float, as cryptomattes are stored).
"$BUILD_DIR/bin/pellora_make_sample" "$STACK" --width 3840 --height 2160 --lights 6 --objects 100 \
  --rank-groups 3 --no-z >/dev/null
mapfile -t EXRS < <(ls -1 "$STACK"/*.exr)
BEAUTY="$STACK/shot010.exr"
mapfile -t LIGHTS < <(ls -1 "$STACK"/shot010.*.exr | grep -v Cryptomatte)

# Runs a command, prints "<wall seconds> <peak resident MiB>" of it and its children.
measure() {
  "$PY" - "$@" <<'PYEOF'
import os, resource, subprocess, sys, time
start = time.perf_counter()
proc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
wall = time.perf_counter() - start
if proc.returncode != 0:
    sys.stderr.write(proc.stderr.decode(errors="replace")[-2000:])
    sys.exit(f"command failed with status {proc.returncode}: {' '.join(sys.argv[1:3])} ...")
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
print(f"{wall:.3f} {peak:.0f}")
PYEOF
}

# Drop nothing from the page cache (no root needed): read everything once so all
# three tools start from warm files.
cat "${EXRS[@]}" >/dev/null

read -r CLI_S CLI_MB < <(measure "$CLI" -i "$STACK" -o "$WORK/out.psb" -bd 16)

OIIO_ARGS=()
for f in "${EXRS[@]}"; do OIIO_ARGS+=(-i:now=1 "$f"); done
read -r READ_S READ_MB < <(measure oiiotool --native "${OIIO_ARGS[@]}")

# ImageMagick writes its first image as the merged composite and every image as a
# layer: the beauty goes first as the composite, then the seven passes as layers.
read -r IM_S IM_MB < <(measure convert "$BEAUTY" "$BEAUTY" "${LIGHTS[@]}" -depth 16 -compress Zip "$WORK/magick.psd")

# One core's worth of deflating the document's raw channel data, from zlib's speed
# on the same samples, spread over all cores.
read -r RAW_MB DEFLATE_S < <("$PY" - "$WORK/out.psb" "$BEAUTY" "$WORK" <<'PYEOF'
import subprocess, sys, time, zlib
from psd_tools import PSDImage
psb, sample, work = sys.argv[1:4]
psd = PSDImage.open(psb)
raw = 0
for layer in psd.descendants():
    record = layer._record
    for channel in record.channel_info:
        box = record.mask_data if channel.id == -2 and record.mask_data is not None else record
        raw += (box.right - box.left) * (box.bottom - box.top) * psd.depth // 8
tif = f"{work}/sample16.tif"
subprocess.run(["oiiotool", sample, "-d", "uint16", "--compression", "none", "-o", tif], check=True)
data = open(tif, "rb").read()
start = time.perf_counter()
zlib.compress(data, 6)
speed = len(data) / (time.perf_counter() - start)
print(f"{raw / 2**20:.0f} {raw / speed:.3f}")
PYEOF
)
CORES="$(nproc)"

"$PY" - "$CLI_S" "$CLI_MB" "$READ_S" "$READ_MB" "$IM_S" "$IM_MB" "$RAW_MB" "$DEFLATE_S" "$CORES" \
  "$(du -m "$WORK/out.psb" | cut -f1)" "$(du -m "$WORK/magick.psd" | cut -f1)" <<'PYEOF'
import sys
cli, cli_mb, read, read_mb, im, im_mb, raw_mb, deflate, cores, psb_mb, im_psd_mb = sys.argv[1:]
cli, read, im, deflate, cores = float(cli), float(read), float(im), float(deflate), int(cores)
budget = 2 * read + deflate / cores
print("PelloraCLI benchmark: 3840 x 2160, beauty RGBA + 6 light passes RGB (half, ZIP EXR),")
print("                      cryptomatte with 3 rank layers and 100 objects; 16 bits to PSB")
print(f"  PelloraCLI             {cli:8.2f} s   peak {cli_mb:>6} MiB   document {psb_mb} MiB")
print(f"  oiiotool read only     {read:8.2f} s   peak {read_mb:>6} MiB")
print(f"  ImageMagick to PSD     {im:8.2f} s   peak {im_mb:>6} MiB   document {im_psd_mb} MiB (passes only, no cryptomatte)")
print(f"  deflate, one core      {deflate:8.2f} s   for {raw_mb} MiB of raw channel data; / {cores} cores = {deflate / cores:.2f} s")
print(f"  PelloraCLI / read      {cli / read:8.2f} x")
print(f"  budget 2 x read + deflate / cores = {budget:.2f} s -> PelloraCLI at {cli / budget:.2f} of it (target <= 1)")
print(f"  ImageMagick / PelloraCLI {im / cli:6.2f} x (target >= 5)")
PYEOF
