#!/usr/bin/env bash
# Installs what is missing, builds, and starts the wizard. Arguments go to the wizard
# (for example: scripts/run.sh /ERP /USER Korvex, or scripts/run.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
scripts/build.sh
# Options that start with "--" (except --settings-folder) run without the window.
window=1
for arg in "$@"; do
    [[ $arg == --* && $arg != --settings-folder* ]] && window=0
done
if [[ $window -eq 1 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display: DISPLAY and WAYLAND_DISPLAY are not set, so the wizard cannot open its" >&2
    echo "window. Run this from a desktop session (the program is built at build/src/app/dbwizard)." >&2
    exit 2
fi
exec build/src/app/dbwizard "$@"
