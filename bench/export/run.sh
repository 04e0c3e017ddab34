#!/usr/bin/env bash
# The clip export's time beside ffmpeg's stream copy of the same span: builds velk-export-bench in
# build-bench, makes (once) the 60 s full-size recording the engine's bench uses, and prints one
# table. Environment: VELK_BENCH_BUILD (build folder), VELK_BENCH_JOBS (build jobs, default 2),
# VELK_BENCH_ROUNDS (default 7).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELK_BENCH_BUILD:-$root/build-bench}

for tool in cmake ninja ffmpeg python3; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

(cd "$root" && cmake --preset bench -B "$build") >/dev/null
cmake --build "$build" -j "${VELK_BENCH_JOBS:-2}" --target make-recording velk-export-bench >/dev/null
mkdir -p "$root/bench/out"
exec python3 "$root/bench/export/bench_export.py" --build "$build" --out "$root/bench/out" \
    --rounds "${VELK_BENCH_ROUNDS:-7}"
