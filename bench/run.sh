#!/usr/bin/env bash
# The playback benchmarks in one command: builds make-recording and velk-bench in build-bench,
# makes the 60 s two-camera recording once (kept in bench/out/), plays it through the engine on a
# private Xvfb with SDL's dummy audio at 1x, 2x and 4x, with fraction seeks and with frame steps
# while paused, beside a 30 s recording the ffmpeg tool makes from its own test pictures (played at
# 1x), in three columns: the library's own choice of decoder threads, one thread, and
# the own choice beside a fixed competing load (one process spinning on one core), and prints one
# table of the figures beside references the ffmpeg tool gives on the same recording in the same
# run (under the same load for the busy column).
# Environment: VELK_BENCH_BUILD (build folder), VELK_BENCH_JOBS (build jobs, default 2).
set -euo pipefail
source "$(dirname "$0")/common.sh"
out="$root/bench/out"

bench_require cmake ninja ffmpeg ffprobe python3 Xvfb

# Only the engine's programs are built, never the user interface; an optimised, unsanitized build.
bench_build make-recording velk-bench

. "$root/scripts/xvfb.sh"
velk_start_display
export SDL_AUDIODRIVER=dummy
mkdir -p "$out"
python3 "$root/bench/bench.py" --build "$build" --out "$out"
