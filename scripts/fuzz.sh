#!/usr/bin/env bash
# Builds the fuzz targets (CMake preset "fuzz": clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting from its seed
# corpus in tests/fuzz/corpus/<target>. New inputs go to a temporary folder, not into the
# tree; an input that fails a check is kept in build-fuzz/artifacts/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=build-fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=()
for corpus in tests/fuzz/corpus/*/; do
    name=$(basename "$corpus")
    target=build-fuzz/tests/fuzz/$name
    if [[ ! -x $target ]]; then
        echo "fuzz: $name has a corpus but no target" >&2
        failed+=("$name")
        continue
    fi
    mkdir -p "$work/$name"
    echo "fuzz: $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        "$work/$name" "$corpus" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log" >&2
        failed+=("$name")
    else
        grep -E '^stat::number_of_executed_units|^Done' "$work/$name.log" | tr '\n' ' '
        echo
    fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: failed: ${failed[*]} (inputs in $artifacts)" >&2
    exit 1
fi
echo "fuzz: all targets passed"
