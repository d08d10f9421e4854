#!/usr/bin/env bash
# Builds the core and its unit tests for 64-bit Windows with MinGW-w64 and runs them under
# Wine: the Windows code paths (code page, atomic file replacement, console commands, the
# process list, the SQL Server Browser's socket) tested on this machine. scripts/test.sh
# --all runs it after the whole suite; scripts/deps.sh installs the cross compiler and Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh windows-core

build="build-windows"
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
# The code-page rules again as on a Slovenian Windows (ANSI code page 1250, console 852):
# Wine takes the code pages from the locale, generated here when the system has not got it.
locales="$PWD/$build/locale"
if [[ ! -d $locales/sl_SI.UTF-8 ]]; then
    mkdir -p "$locales"
    localedef -i sl_SI -f UTF-8 "$locales/sl_SI.UTF-8" || [[ -d $locales/sl_SI.UTF-8 ]]
fi
for test in settings_file_test wizard_flow_test batch_test; do
    if LOCPATH="$locales" LC_ALL=sl_SI.UTF-8 wine "$build/tests/unit/$test.exe" --gtest_brief=1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "windows: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
