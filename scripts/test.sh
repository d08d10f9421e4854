#!/usr/bin/env bash
# Installs what is missing, builds, starts the test database servers in a temporary folder,
# runs the whole test suite with CTest, and stops the servers again.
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
