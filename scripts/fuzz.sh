#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time, starting from
# the seed corpus in fuzz/corpus/<target>/. Fails on the first crash or
# failed check; the input that caused it is left in build/fuzz/artifacts/.
#   scripts/fuzz.sh [seconds per target]     (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
# A fixed seed in CI, so that a run there can be repeated; a random one else.
seed_option=()
[[ -n "${CI:-}" ]] && seed_option=(-seed=20261216)
targets=(ini_file_fuzz layout_conversion_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}"

mkdir -p build/fuzz/artifacts
for target in "${targets[@]}"; do
    # New inputs go to a working corpus under build/, never into the seeds.
    work="build/fuzz/corpus/$target"
    mkdir -p "$work"
    echo "== fuzzing $target for ${seconds}s"
    if ! build/fuzz/fuzz/"$target" "$work" "fuzz/corpus/$target" \
            "${seed_option[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
            -artifact_prefix="build/fuzz/artifacts/$target-" -print_final_stats=1 \
            >"build/fuzz/$target.log" 2>&1; then
        tail -n 60 "build/fuzz/$target.log"
        echo "fuzz.sh: $target failed; the input is in build/fuzz/artifacts/" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/$target.log" || true
done
echo "fuzz.sh: no crash in ${#targets[@]} targets"
