#!/usr/bin/env bash
# Starts the wizard: first whether there is a display for its window, then what is missing
# installed and the program built (the program alone: scripts/test.sh builds the tests and
# benchmarks). Arguments go to the wizard (for example: scripts/run.sh /ERP /USER Korvex, or
# scripts/run.sh --check, which runs without the window).
set -euo pipefail
cd "$(dirname "$0")/.."
# Options that start with "--" (except --settings-folder) run without the window.
window=1
for arg in "$@"; do
    [[ $arg == --* && $arg != --settings-folder* ]] && window=0
done
if [[ $window -eq 1 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display: DISPLAY and WAYLAND_DISPLAY are not set, so the wizard cannot open its" >&2
    echo "window. Run this from a desktop session, or give a command such as --check or --help," >&2
    echo "which runs without the window. Nothing was built." >&2
    exit 2
fi
scripts/deps.sh build
scripts/build.sh --target dbwizard
exec build/src/app/dbwizard "$@"
