#!/usr/bin/env bash
# A manual check, not part of the test suite: walks the built program through the manual ERP
# path and the automatic web-store path under Xvfb, driven only through the AT-SPI
# accessibility interface (scripts/atspi_walk.py), against the test MariaDB, and shows the
# settings file written and a screenshot of the last page.
#
#   scripts/atspi-walk.sh            (after scripts/build.sh)
#
# Needs: xvfb dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0 imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-atspi.XXXXXX")
servers=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-servers.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ -n ${DBUS_SESSION_BUS_PID:-} ]]; then kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true; fi
    scripts/test-servers.sh stop "$servers" >/dev/null 2>&1 || true
    rm -rf "$servers"
}
trap cleanup EXIT

mkdir "$work/app"
scripts/test-servers.sh start "$servers" >/dev/null
set -a
# shellcheck disable=SC1091
source "$servers/env"
set +a
cp build/src/app/dbwizard "$work/app/"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
eval "$(dbus-launch --sh-syntax)"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
sleep 1
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb

for walk in erp webstore; do
    echo "== $walk"
    "$work/app/dbwizard" >>"$work/app.log" 2>&1 &
    app=$!
    pids+=("$app")
    /usr/bin/python3 "$root/scripts/atspi_walk.py" "$walk" "$work/screenshot.png"
    sleep 2
    ! kill -0 "$app" 2>/dev/null || { echo "the wizard did not close" >&2; exit 1; }
done
echo "== settings file $work/app/settings.ini"
tr -d '\r' <"$work/app/settings.ini"
echo "== screenshot $work/screenshot.png"
