# Sourced by every benchmark's run.sh: where the project and the bench build are, and the two
# steps each script starts with. The bench build is optimised and unsanitized (the bench preset).
# Environment: VELK_BENCH_BUILD (build folder, default build-bench), VELK_BENCH_JOBS (default 2).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELK_BENCH_BUILD:-$root/build-bench}

# Ends the script, naming the first of the programs that is missing.
bench_require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
    done
}

# Configures the bench build and builds only the targets named.
bench_build() {
    (cd "$root" && cmake --preset bench -B "$build") >/dev/null
    cmake --build "$build" -j "${VELK_BENCH_JOBS:-2}" --target "$@" >/dev/null
}
