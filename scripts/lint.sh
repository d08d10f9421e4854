#!/usr/bin/env bash
# The format and lint checks (run by scripts/test.sh --all, so by CI).
#
#   scripts/lint.sh            clang-format over the whole tree; clang-tidy (.clang-tidy) over
#                              the C++ files changed since DBWIZARD_LINT_BASE (default: the
#                              commit before HEAD, so a merge's whole branch), uncommitted
#                              changes included
#   scripts/lint.sh --all      clang-tidy over every file
#   scripts/lint.sh --fix      formats the tree in place instead of checking it
#
# clang-tidy reads build/compile_commands.json (scripts/build.sh writes it).
set -euo pipefail
cd "$(dirname "$0")/.."

# Written by scripts, not by hand: not formatted, not linted.
generated=(src/core/cipher/BlowfishTables.cpp)

sources() {
    git ls-files -- '*.cpp' '*.h' | grep -vxF -f <(printf '%s\n' "${generated[@]}")
}

if [[ ${1:-} == --fix ]]; then
    sources | xargs clang-format -i
    exit 0
fi

echo "clang-format: checking $(sources | wc -l) files"
if ! sources | xargs clang-format --dry-run -Werror; then
    echo "Formatting differs from .clang-format: scripts/lint.sh --fix formats the tree." >&2
    exit 1
fi

if [[ ! -f build/compile_commands.json ]]; then
    echo "build/compile_commands.json is missing: run scripts/build.sh first." >&2
    exit 1
fi
if [[ ${1:-} == --all ]]; then
    mapfile -t changed < <(sources)
else
    base=${DBWIZARD_LINT_BASE:-HEAD~1}
    if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
        base=$(git hash-object -t tree /dev/null) # the first commit: everything is new
    fi
    mapfile -t changed < <(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h' |
                           grep -vxF -f <(printf '%s\n' "${generated[@]}") || true)
fi
# A changed header is checked through its own .cpp (clang-tidy checks headers as included).
units=()
for file in "${changed[@]}"; do
    unit=${file%.h}
    unit=${unit%.cpp}.cpp
    [[ -f $unit ]] && grep -qF "/$unit\"" build/compile_commands.json && units+=("$unit")
done
mapfile -t units < <(printf '%s\n' "${units[@]}" | sort -u | sed '/^$/d')
if [[ ${#units[@]} -eq 0 ]]; then
    echo "clang-tidy: no changed source file"
    exit 0
fi
echo "clang-tidy: checking ${#units[@]} files"
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 4 clang-tidy -p build --quiet --warnings-as-errors='*' 2>/dev/null
