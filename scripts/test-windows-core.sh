#!/usr/bin/env bash
# Builds the core and its unit tests for 64-bit Windows with MinGW-w64 and runs them under
# Wine: the Windows code paths (code page, atomic file replacement, console commands, the
# process list, the SQL Server Browser's socket) tested on this machine. scripts/test.sh runs
# it after the whole suite; it installs a cross compiler and Wine when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Install as root first: apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=build-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDBWIZARD_BUILD_QT=OFF -DDBWIZARD_BUILD_BENCH=OFF \
    -DDBWIZARD_GTEST_SOURCE_DIR=/usr/src/googletest -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$PWD/$build/wineprefix}
export DBWIZARD_TEST_DATA="Z:${PWD//\//\\}\\tests\\data"
passed=0 failed=0
for test in "$build"/tests/unit/*.exe; do
    if wine "$test" --gtest_brief=1; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "windows: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
