# Sourced by the benchmark scripts (bash). Defines:
#   bench_start <name> <targets...>
#                          builds PelloraCLI, pellora_make_sample and the targets in $BUILD_DIR,
#                          sets $CLI and $MAKE_SAMPLE, and makes $WORK, a folder removed on exit
#   measure <command...>   runs the command (its output dropped) and prints "<wall seconds> <peak
#                          resident MiB>" of it and its children; a failure ends the script
#   measure_to_line <text> <command...>
#                          as measure, with first the seconds from the start to the first line of
#                          the command's standard output that holds <text> (-1 when none does):
#                          "<seconds to the line> <wall seconds> <peak resident MiB>"
#   make_stack <folder> <width> <height> <objects> <lights> [<options of $MAKE_SAMPLE>...]
#                          writes a folder with $MAKE_SAMPLE: a beauty RGBA with a cryptomatte of
#                          three rank layers (float) in its file, <lights> light passes RGB (half,
#                          ZIP); then reads it once, so every tool finds it in the page cache
bench_start() {
  local name="$1"
  shift
  cmake --build "$BUILD_DIR" --target PelloraCLI pellora_make_sample "$@" >/dev/null
  CLI="$BUILD_DIR/bin/PelloraCLI"
  MAKE_SAMPLE="$BUILD_DIR/bin/pellora_make_sample"
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/pellora-$name.XXXXXX")"
  trap 'rm -rf "$WORK"' EXIT
}

make_stack() {
  "$MAKE_SAMPLE" "$1" --width "$2" --height "$3" --objects "$4" --lights "$5" --rank-groups 3 "${@:6}" >/dev/null
  cat "$1"/*.exr >/dev/null
}

measure() {
  /usr/bin/python3 - "$@" <<'PYEOF'
import resource, subprocess, sys, time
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

measure_to_line() {
  /usr/bin/python3 - "$@" <<'PYEOF'
import resource, subprocess, sys, tempfile, time
text = sys.argv[1]
with tempfile.TemporaryFile() as errors:
    start = time.perf_counter()
    proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.PIPE, stderr=errors)
    seen = -1.0
    for line in proc.stdout:
        if seen < 0 and text.encode() in line:
            seen = time.perf_counter() - start
    proc.wait()
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        errors.seek(0)
        sys.stderr.write(errors.read().decode(errors="replace")[-2000:])
        sys.exit(f"command failed with status {proc.returncode}: {' '.join(sys.argv[2:4])} ...")
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
print(f"{seen:.3f} {wall:.3f} {peak:.0f}")
PYEOF
}
