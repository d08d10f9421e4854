#!/usr/bin/env bash
# Builds the .deb and the .tar.gz with CPack from the build folder, unpacks each into a
# temporary root (dpkg -x, tar) and runs --version from there, without a display. Checks the
# .deb with lintian (no error, no warning), its desktop entry, icon, manual page, bash
# completion and the Qt SQL driver packages it depends on, and that the archive's program
# finds libraries beside itself ($ORIGIN) and nowhere in the build tree.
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
nodisplay() { env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY= "$@"; }
run_version() {
    local out
    out=$(nodisplay "$1" --version) || fail "$1 --version"
    [[ $out == "dbwizard $version" ]] || fail "$1 --version printed '$out'"
}
# The words the bash completion offers for a command line whose last word is being typed.
complete_words() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _dbwizard
             printf "%s\n" "${COMPREPLY[@]}"' - "$completion" dbwizard "$@"
}

package DEB
deb=$(ls "$work/out"/*.deb)
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps.sh test)"
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian found errors or warnings in $(basename "$deb")"; }
depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6sql6-mysql libqt6sql6-psql libqt6sql6-odbc libqt6sql6-ibase libqt6core6 libssl3; do
    [[ ", $depends," == *", $p"[\ ,]* ]] || fail "the .deb does not depend on $p: $depends"
done
dpkg -x "$deb" "$work/root"
[[ -f $work/root/usr/share/applications/dbwizard.desktop ]] || fail "no desktop entry"
grep -qx 'Exec=dbwizard' "$work/root/usr/share/applications/dbwizard.desktop" ||
    fail "the desktop entry does not start dbwizard"
grep -q '<svg' "$work/root/usr/share/icons/hicolor/scalable/apps/dbwizard.svg" || fail "no icon"
run_version "$work/root/usr/bin/dbwizard"

# The manual page names every option --help names, and the other way round.
options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
help_options=$(nodisplay "$work/root/usr/bin/dbwizard" --help | options)
man_options=$(zcat "$work/root/usr/share/man/man1/dbwizard.1.gz" | sed 's/\\-/-/g' | options)
[[ $help_options == "$man_options" ]] ||
    fail "--help and the manual page name other options: $(diff <(echo "$help_options") \
<(echo "$man_options") | tr '\n' ' ')"
[[ $(wc -l <<<"$help_options") -ge 18 ]] || fail "--help names too few options: $help_options"

# The completion: the options, the system names and the provider captions (quoted for bash).
completion=$work/root/usr/share/bash-completion/completions/dbwizard
[[ $(complete_words --connect) == --connect-timeout ]] || fail "completion of --connect"
[[ $(complete_words --write --system mag) == Magento ]] || fail "completion of --system mag"
[[ $(complete_words --provider Microsoft) == 'Microsoft\ SQL\ Server' ]] ||
    fail "completion of --provider Microsoft: $(complete_words --provider Microsoft)"
[[ $(complete_words --system Microsoft) == 'Microsoft\ Dynamics\ AX' ]] ||
    fail "completion of --system Microsoft"
# Inside an opened quote a value goes as it is (backslashes would reach the program).
[[ $(complete_words --provider '"Microsoft S') == 'Microsoft SQL Server' ]] ||
    fail "completion of --provider \"Microsoft S: $(complete_words --provider '"Microsoft S')"
[[ $(complete_words --system "'mag") == Magento ]] || fail "completion of --system 'mag"
# File and folder names with blanks are one word each.
mkdir -p "$work/names/my folder" && touch "$work/names/my file.ini"
[[ $(cd "$work/names" && complete_words --settings my | sort | tr '\n' '/') == \
    'my file.ini/my folder/' ]] || fail "completion of --settings my: $(cd "$work/names" &&
    complete_words --settings my | tr '\n' '/')"
[[ $(cd "$work/names" && complete_words --settings-folder my) == 'my folder' ]] ||
    fail "completion of --settings-folder my"

# No option's name is hyphenated across lines, however narrow the page.
for width in 40 60 80; do
    hyphenated=$(zcat "$work/root/usr/share/man/man1/dbwizard.1.gz" |
                 MANWIDTH=$width man -l - 2>/dev/null | grep -E -- '(^|[ [|])--?[a-z-]*‐$' || true)
    [[ -z $hyphenated ]] || fail "the manual page hyphenates option names at $width columns: \
$hyphenated"
done

package TGZ
mkdir "$work/tgz"
tar -xzf "$work/out/dbwizard-$version-"*.tar.gz -C "$work/tgz"
program=$(ls "$work"/tgz/*/dbwizard)
runpath=$(readelf -d "$program" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
# shellcheck disable=SC2016 # the literal text $ORIGIN, not a variable
[[ $runpath == '$ORIGIN' ]] || fail "the archive's program has the library path '$runpath'"
# No desktop entry: it could not start the program from the folder the archive is unpacked in.
[[ -z $(find "$work/tgz" -name '*.desktop') ]] || fail "the archive has a desktop entry"
# The unpacked folder moved elsewhere still runs.
mv "$(dirname "$program")" "$work/moved"
run_version "$work/moved/dbwizard"
echo "package test passed: $(basename "$deb"), $(basename "$work"/out/*.tar.gz)"
