#!/usr/bin/env bash
# The format and lint checks (run by scripts/test.sh --all, so by CI), each over the whole tree:
#
#   scripts/lint.sh            clang-format; clang-tidy (.clang-tidy), every C++ file, a file
#                              whose inputs are unchanged since it last passed skipped (a cache
#                              in ~/.cache/dbwizard/clang-tidy); shellcheck over the shell
#                              scripts; pyflakes over the Python tools
#   scripts/lint.sh --no-cache clang-tidy over every file, whatever passed before
#   scripts/lint.sh --fix      formats the tree in place instead of checking it
#
# clang-tidy reads build/compile_commands.json and the build's header dependencies
# (scripts/build.sh writes both).
set -euo pipefail
cd "$(dirname "$0")/.."

# Written by scripts, not by hand: not formatted, not linted.
generated=(src/core/cipher/BlowfishTables.cpp)

sources() {
    git ls-files -- '*.cpp' '*.h' | grep -vxF -f <(printf '%s\n' "${generated[@]}")
}

use_cache=true
case ${1:-} in
--fix)
    sources | xargs clang-format -i
    exit 0
    ;;
--no-cache) use_cache=false ;;
"") ;;
*)
    echo "unknown option: $1 (scripts/lint.sh [--no-cache | --fix])" >&2
    exit 2
    ;;
esac

echo "clang-format: checking $(sources | wc -l) files"
if ! sources | xargs clang-format --dry-run -Werror; then
    echo "Formatting differs from .clang-format: scripts/lint.sh --fix formats the tree." >&2
    exit 1
fi

mapfile -t scripts < <(git ls-files -- '*.sh' .ci/run)
echo "shellcheck: checking ${#scripts[@]} files"
shellcheck "${scripts[@]}"
mapfile -t python < <(git ls-files -- '*.py')
echo "pyflakes: checking ${#python[@]} files"
pyflakes3 "${python[@]}"

if [[ ! -f build/compile_commands.json ]]; then
    echo "build/compile_commands.json is missing: run scripts/build.sh first." >&2
    exit 1
fi
# Every source file the build compiles (a header is checked as its units include it).
mapfile -t units < <(sources | grep '\.cpp$' | while read -r unit; do
    if grep -qF "/$unit\"" build/compile_commands.json; then echo "$unit"; fi
done)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/dbwizard/clang-tidy
mkdir -p "$cache"
# What each unit's verdict depends on, as "unit key" lines: clang-tidy and its configuration,
# the unit's compile command, and every file it includes as the build's dependency records
# list them (the checkout's by content and relative path, so that a fresh clone elsewhere finds
# the same key, the system's by size and time). No line for a unit the build has no record of.
unit_keys() {
    ninja -C build -t deps 2>/dev/null | python3 -c '
import hashlib, json, os, sys
root = os.getcwd() + "/"
head = sys.argv[1].encode() + open(".clang-tidy", "rb").read()
deps, current = {}, None
for line in sys.stdin:
    if not line.startswith(" "):
        current = None
        if "(VALID)" in line:
            current = deps.setdefault(line.split(":")[0], [])
    elif current is not None and line.strip():
        current.append(line.strip())
seen = {}
def fingerprint(path):
    if path not in seen:
        if path.startswith(root):
            with open(path, "rb") as f:
                seen[path] = path[len(root):] + " " + hashlib.sha256(f.read()).hexdigest()
        else:
            st = os.stat(path)
            seen[path] = "%s %d %d" % (path, st.st_size, st.st_mtime_ns)
    return seen[path]
for entry in json.load(open("build/compile_commands.json")):
    command = entry["command"].split()
    obj = command[command.index("-o") + 1]
    if obj not in deps or not entry["file"].startswith(root):
        continue
    h = hashlib.sha256(head + entry["command"].replace(root, "").encode())
    try:
        for dep in deps[obj]:
            h.update(fingerprint(dep).encode() + b"\n")
    except OSError:
        continue
    print(entry["file"][len(root):], h.hexdigest())
' "$(clang-tidy --version)"
}

# Checks one unit; a pass is remembered under its key ("-": none, so that no input line of
# xargs ends in a blank, which would join it to the next one).
check_unit() {
    local unit=$1 key=$2
    [[ $key == - ]] && key=
    [[ -n $key && -f $cache/$key ]] && return 0
    clang-tidy -p build --quiet --warnings-as-errors='*' "$unit" 2>/dev/null || return 1
    if [[ -n $key ]]; then touch "$cache/$key"; fi
}
export -f check_unit
export cache

declare -A keys=()
if $use_cache; then
    while read -r unit key; do keys[$unit]=$key; done < <(unit_keys)
fi
echo "clang-tidy: checking ${#units[@]} files"
# shellcheck disable=SC2016 # $1 and $2 are expanded by the bash that xargs starts
for unit in "${units[@]}"; do printf '%s %s\n' "$unit" "${keys[$unit]:--}"; done |
    xargs -P "$(nproc)" -L 1 bash -c 'check_unit "$1" "$2"' _
