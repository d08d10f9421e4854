#!/usr/bin/env bash
# Installs what is missing, builds, starts the test database servers in a temporary folder,
# runs the whole test suite with CTest, and stops the servers again. Without arguments it
# then runs the fuzz targets and the suite under the sanitizers too.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh

servers=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-servers.XXXXXX")
cleanup() { scripts/test-servers.sh stop "$servers" || true; rm -rf "$servers"; }
trap cleanup EXIT
scripts/test-servers.sh start "$servers"
set -a
# shellcheck disable=SC1091
source "$servers/env"
set +a

QT_QPA_PLATFORM=offscreen ctest --preset default "$@"

# The whole run only (no ctest arguments): every fuzz target for 30 s, then the whole suite
# again built with AddressSanitizer (leak checks on) and UndefinedBehaviorSanitizer, with
# the servers still up.
if [[ $# -eq 0 ]]; then
    scripts/fuzz.sh 30
    cmake --preset sanitize >/dev/null
    cmake --build --preset sanitize
    QT_QPA_PLATFORM=offscreen ctest --preset sanitize
fi
