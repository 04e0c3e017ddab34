#!/usr/bin/env bash
# The clip export's time beside ffmpeg's stream copy of the same span: builds velk-export-bench in
# build-bench, makes (once) the 60 s full-size recording the engine's bench uses, and prints one
# table. Environment: VELK_BENCH_BUILD (build folder), VELK_BENCH_JOBS (build jobs, default 2),
# VELK_BENCH_ROUNDS (default 7).
set -euo pipefail
source "$(dirname "$0")/../common.sh"

bench_require cmake ninja ffmpeg python3

bench_build make-recording velk-export-bench
mkdir -p "$root/bench/out"
exec python3 "$root/bench/export/bench_export.py" --build "$build" --out "$root/bench/out" \
    --rounds "${VELK_BENCH_ROUNDS:-7}"
