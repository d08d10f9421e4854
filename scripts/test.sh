#!/usr/bin/env bash
# Installs what is missing, builds, starts the test database servers in a temporary folder,
# runs the whole test suite with CTest, and stops the servers again.
#
#   scripts/test.sh [CTEST ARGUMENTS]   the suite (arguments go to ctest, e.g. -L unit)
#   scripts/test.sh --all               what CI runs: the format and lint checks first, the
#                                       suite, then every fuzz target, the suite built with the
#                                       sanitizers, the Windows core under Wine, and the Windows
#                                       program under Wine when Qt for Windows is built here
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
if [[ ${1:-} == --all ]]; then
    all=true
    shift
    if [[ $# -gt 0 ]]; then
        echo "scripts/test.sh --all takes no other arguments" >&2
        exit 2
    fi
fi
scripts/deps.sh test
scripts/build.sh
if $all; then
    scripts/lint.sh
fi

servers=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-servers.XXXXXX")
cleanup() { scripts/test-servers.sh stop "$servers" || true; rm -rf "$servers"; }
trap cleanup EXIT
scripts/test-servers.sh start "$servers"

# Server searches ask a fake SQL Server Browser on loopback, never the network (the tests that
# search set their own target as well).
build/tests/tools/fake_sql_browser >"$servers/browser" 2>&1 &
browser_pid=$!
trap 'kill "$browser_pid" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 1 50); do
    [[ -s $servers/browser ]] && break
    sleep 0.1
done
DBWIZARD_BROWSE_TARGETS=$(head -n 1 "$servers/browser")
if [[ $DBWIZARD_BROWSE_TARGETS != 127.0.0.1:* ]]; then
    echo "The fake SQL Server Browser did not start: $DBWIZARD_BROWSE_TARGETS" >&2
    exit 1
fi
export DBWIZARD_BROWSE_TARGETS
set -a
# shellcheck disable=SC1091
source "$servers/env"
set +a

QT_QPA_PLATFORM=offscreen ctest --preset default "$@"

# The whole run only: every fuzz target for 30 s, then the whole suite again built with
# AddressSanitizer (leak checks on) and UndefinedBehaviorSanitizer, with the servers still up.
if $all; then
    scripts/fuzz.sh 30
    cmake --preset sanitize >/dev/null
    cmake --build --preset sanitize
    # A test that fails here is run once more: LeakSanitizer's own tracer has crashed now and
    # then at the exit of a window test ("Tracer caught signal 11", one thread left, every test
    # of it passed), which a second run does not repeat. A fault the sanitizers find fails both.
    QT_QPA_PLATFORM=offscreen ctest --preset sanitize --repeat until-pass:2
    # The Windows side: the core cross-built and run under Wine; then the whole program, when
    # Qt for Windows is already built here (building it takes too long for every run).
    scripts/test-windows-core.sh
    if why=$(scripts/build-windows.sh --qt-ready); then
        scripts/build-windows.sh --test
    else
        echo "The Windows program was not checked: $why"
    fi
fi
