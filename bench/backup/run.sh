#!/usr/bin/env bash
# The backup's throughput beside cp followed by sync of the copies: builds velk-backup-bench,
# makes three 200 MB recordings once (kept in bench/out/backup/), copies them into a folder on
# the same file system with each, several rounds in alternating order, and prints one table.
# Environment: VELK_BENCH_BUILD (build folder), VELK_BENCH_JOBS (build jobs, default 2),
# VELK_BENCH_ROUNDS (default 9), VELK_BENCH_DROP_CACHES=1 to drop the whole page cache (root)
# instead of only the three sources' pages before each copy.
set -euo pipefail
source "$(dirname "$0")/../common.sh"

bench_require cmake ninja python3 cp sync

bench_build velk-backup-bench

exec python3 "$root/bench/backup/bench_backup.py" \
    --tool "$build/bench/backup/velk-backup-bench" --out "$root/bench/out/backup" \
    --rounds "${VELK_BENCH_ROUNDS:-9}" ${VELK_BENCH_DROP_CACHES:+--drop-caches}
