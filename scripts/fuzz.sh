#!/usr/bin/env bash
# Builds the fuzz targets (CMake preset "fuzz": clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting from its seed
# corpus in tests/fuzz/corpus/<target>, as many at once as there are processors. New inputs
# go to a temporary folder, not into the tree; an input that fails a check is kept in
# build-fuzz/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {
    local name=$1 target=build-fuzz/tests/fuzz/$1
    if [[ ! -x $target ]]; then
        echo "$name has a corpus but no target" >"$work/$name.log"
        return 1
    fi
    mkdir -p "$work/$name"
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        "$work/$name" "tests/fuzz/corpus/$name" >"$work/$name.log" 2>&1
}

names=()
for corpus in tests/fuzz/corpus/*/; do
    names+=("$(basename "$corpus")")
done
echo "fuzz: ${names[*]} for ${seconds}s each"
for name in "${names[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge $(nproc) ]]; do
        wait -n || true
    done
    (run "$name" && touch "$work/$name.passed") &
done
wait || true

failed=()
for name in "${names[@]}"; do
    if [[ -f $work/$name.passed ]]; then
        echo "fuzz: $name: $(grep -E '^Done' "$work/$name.log")"
    else
        tail -n 60 "$work/$name.log" >&2
        failed+=("$name")
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)" >&2
    exit 1
fi
echo "fuzz: all targets passed"
