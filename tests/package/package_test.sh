#!/usr/bin/env bash
# Builds the .deb and the .tar.gz with CPack from the build folder, unpacks each into a
# temporary root (dpkg -x, tar) and runs --version from there, without a display. Checks the
# .deb's desktop entry, icon and the Qt SQL driver packages it depends on, and that the
# archive's program finds libraries beside itself ($ORIGIN) and nowhere in the build tree.
#
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "${1:?build folder}")
version=${2:?version}
work=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
package() {
    (cd "$build" && cpack -G "$1" -B "$work/out") >"$work/cpack-$1.log" 2>&1 ||
        { cat "$work/cpack-$1.log" >&2; fail "cpack -G $1"; }
}
run_version() {
    local out
    out=$(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY= "$1" --version) || fail "$1 --version"
    [[ $out == "dbwizard $version" ]] || fail "$1 --version printed '$out'"
}

package DEB
deb=$(ls "$work/out"/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6sql6-mysql libqt6sql6-psql libqt6sql6-odbc libqt6sql6-ibase libqt6core6; do
    [[ ", $depends," == *", $p"[\ ,]* ]] || fail "the .deb does not depend on $p: $depends"
done
dpkg -x "$deb" "$work/root"
[[ -f $work/root/usr/share/applications/dbwizard.desktop ]] || fail "no desktop entry"
grep -qx 'Exec=dbwizard' "$work/root/usr/share/applications/dbwizard.desktop" ||
    fail "the desktop entry does not start dbwizard"
grep -q '<svg' "$work/root/usr/share/icons/hicolor/scalable/apps/dbwizard.svg" || fail "no icon"
run_version "$work/root/usr/bin/dbwizard"

package TGZ
mkdir "$work/tgz"
tar -xzf "$work/out/dbwizard-$version-"*.tar.gz -C "$work/tgz"
program=$(ls "$work"/tgz/*/dbwizard)
runpath=$(readelf -d "$program" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
[[ $runpath == '$ORIGIN' ]] || fail "the archive's program has the library path '$runpath'"
# The unpacked folder moved elsewhere still runs.
mv "$(dirname "$program")" "$work/moved"
run_version "$work/moved/dbwizard"
echo "package test passed: $(basename "$deb"), $(basename "$work"/out/*.tar.gz)"
