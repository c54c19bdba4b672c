#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer, in a build folder of its own:
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan)
#   scripts/sanitize.sh tsan   ThreadSanitizer (build-tsan)
# Child processes (PelloraCLI) run instrumented too. Every report is written under
# <build folder>/sanitizer-logs; the script fails when any test fails or any report exists.
set -euo pipefail
cd "$(dirname "$0")/.."
KIND="${1:-asan}"
case "$KIND" in
asan)
    BUILD_DIR="${BUILD_DIR:-build-asan}"
    FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer"
    ;;
tsan)
    BUILD_DIR="${BUILD_DIR:-build-tsan}"
    FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
    ;;
*)
    echo "usage: $0 [asan|tsan]" >&2
    exit 2
    ;;
esac
JOBS="${JOBS:-$(nproc)}"
# Instrumented runs are many times slower: each unit test gets twenty minutes, and the GUI
# end-to-end test's waits and limit stretch five times.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" -DPELLORA_BUILD_BENCH=OFF -DPELLORA_TEST_TIMEOUT=1200 -DPELLORA_TIME_SCALE=5
cmake --build "$BUILD_DIR" --parallel "$JOBS"

LOGS="$PWD/$BUILD_DIR/sanitizer-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
# A distinct exit status, so a report in a child process never passes for its own status 1.
export ASAN_OPTIONS="detect_leaks=1:exitcode=86:log_path=$LOGS/asan"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86:log_path=$LOGS/ubsan"
# The longest history: a report then keeps the other access's stack, which suppressions may match.
export TSAN_OPTIONS="exitcode=86:log_path=$LOGS/tsan:suppressions=$PWD/scripts/tsan.supp:history_size=7"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$JOBS" || status=$?
if [ -n "$(ls -A "$LOGS")" ]; then
    echo "Sanitizer reports:" >&2
    ls -1 "$LOGS" >&2
    status=1
fi
exit "$status"
