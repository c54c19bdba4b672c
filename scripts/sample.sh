#!/usr/bin/env bash
# Installs the dependencies, builds both programs (PelloraCLI and the GUI, Pellora), writes a
# small sample render folder with our fixture writer and runs PelloraCLI on it; prints where
# the document is.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" --parallel --target PelloraCLI Pellora pellora_make_sample

# A beauty with a cryptomatte and its manifest in one file, and five light passes.
SAMPLE_DIR="$PWD/sample/shot010"
rm -rf "$SAMPLE_DIR"
"$BUILD_DIR/bin/pellora_make_sample" "$SAMPLE_DIR" >/dev/null
echo "Sample render folder: $SAMPLE_DIR"
ls -1 "$SAMPLE_DIR"
echo

DOCUMENT="$SAMPLE_DIR/shot010.psb"
"$BUILD_DIR/bin/PelloraCLI" "$SAMPLE_DIR" "$DOCUMENT"
echo
echo "Document written: $DOCUMENT"
