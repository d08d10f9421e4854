#!/usr/bin/env bash
# Runs the Windows program from its zip (build-win/dbwizard-<version>-windows-x64.zip, made by
# scripts/build-windows.sh, which runs this with --test) under Wine:
#   - --version and --help of dbwizard-cli.exe and of dbwizard.exe (output redirected); /? as
#     the help written for Windows, /check as an unknown option, neither opening the window;
#   - --write --no-test of a section, then --show --json: the file is the one the Linux build
#     writes (Wine's code page is Windows-1252, so without the UTF-8 mark that the Linux build
#     writes for its UTF-8 code page), and each build reads the other's file alike;
#   - as on a Slovenian Windows (code page 1250, from the sl_SI locale): a letter the code page
#     lacks refused, a piped password and output to a pipe in UTF-8, a UTF-8 file without a
#     mark named with how the code page reads it; and at a console (script(1)'s
#     pseudo-terminal) the output and a typed password as Unicode;
#   - the window under Xvfb: it opens and its first page is drawn (its size and a few pixels;
#     the picture is kept as build-win/windows-window.png), and its credentials page draws what
#     is typed into a field (build-win/drawn_fields_check.exe, build-win/windows-credentials.png);
#   - connections through Wine's odbc32, which hands them to this machine's unixODBC, to the
#     test servers on loopback (scripts/test-servers.sh): the MariaDB ODBC data source, MySQL
#     and PostgreSQL through their ODBC drivers, the SQL Server stand-in through FreeTDS; and
#     Firebird (no client library, no ODBC driver here) and Oracle say that they cannot;
#   - a named instance whose port the program asks of a fake SQL Server Browser on loopback,
#     and a default instance that the Browser places on another port, listed with it.
# Nothing leaves the machine: the server search asks nobody but a fake SQL Server Browser on
# loopback, every server is on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/deps.sh windows-test

version=$(sed -n 's/^project(DbConnectWizard VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build-win/dbwizard-$version-windows-x64.zip
[[ -f $zip ]] || { echo "No $zip: run scripts/build-windows.sh first." >&2; exit 1; }
# The Linux build, for the settings file it writes.
scripts/build.sh --target dbwizard --target fake_sql_browser >/dev/null
linux=$root/build/src/app/dbwizard

work=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-windows.XXXXXX")
export WINEPREFIX=${WINEPREFIX:-$root/build-win/wineprefix} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer
export DBWIZARD_BROWSE_TARGETS=none
xvfb_pid=
servers=
browser_pid=
cleanup() {
    wineserver -k 2>/dev/null || true
    [[ -n $browser_pid ]] && kill "$browser_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    if [[ -n $servers ]]; then
        scripts/test-servers.sh stop "$servers" >/dev/null 2>&1
        rm -rf "$servers"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() { # NAME CONDITION-STATUS [DETAIL]
    if [[ $2 -eq 0 ]]; then
        echo "  ok    $1"
        passed=$((passed + 1))
    else
        echo "  FAIL  $1${3:+: $3}"
        failed=$((failed + 1))
    fi
}

start=$SECONDS
[[ -d $WINEPREFIX ]] || wineboot -i >/dev/null 2>&1
wineserver -w
cmake -E chdir "$work" cmake -E tar xf "$root/$zip"
app=$work/dbwizard-$version-windows-x64
echo "Windows program under Wine ($(wine --version)), prefix $WINEPREFIX:"

run_env=() # variables of the runs (the code page's locale)
# run OUTFILE PROGRAM ARGS...: the program's standard output (line ends as on Linux) in
# OUTFILE, standard error in OUTFILE.err, standard input from this script's; its exit status
# (124 when run_timeout is set and the run took longer).
run() {
    local out=$1 program=$2
    shift 2
    local status=0
    ${run_timeout:+timeout "$run_timeout"} env -u DISPLAY "${run_env[@]}" \
        wine "$app/$program" "$@" >"$out.raw" 2>"$out.err" || status=$?
    tr -d '\r' <"$out.raw" >"$out"
    return $status
}
win_path() { winepath -w "$1" 2>/dev/null; }

# --version, --help
for program in dbwizard-cli.exe dbwizard.exe; do
    status=0
    run "$work/version" $program --version || status=$?
    ok=0
    [[ $status -eq 0 && $(cat "$work/version") == "dbwizard $version" ]] || ok=1
    check "$program --version" $ok "status $status, printed '$(cat "$work/version")'"
done
status=0
run "$work/help" dbwizard-cli.exe --help || status=$?
ok=0
[[ $status -eq 0 ]] && grep -q -- '--list-databases' "$work/help" &&
    grep -q -- '--settings-folder' "$work/help" || ok=1
check "dbwizard-cli.exe --help" $ok "status $status"

# A Windows administrator's /?: the help, written for Windows (its programs, no Linux folders,
# display variables or Kerberos tickets); any other word after a slash but the window's
# switches is an unknown option. Neither opens the window (which, without a display, waits).
for program in dbwizard-cli.exe dbwizard.exe; do
    status=0
    run_timeout=60 run "$work/slash-help" $program '/?' || status=$?
    if [[ $status -eq 124 ]]; then wineserver -k 2>/dev/null || true; fi
    ok=0
    [[ $status -eq 0 ]] && grep -q '^Usage: dbwizard.exe \[/USER NAME\]' "$work/slash-help" &&
        grep -q '^       dbwizard-cli.exe COMMAND' "$work/slash-help" &&
        grep -q -- '--list-databases' "$work/slash-help" &&
        ! grep -q 'Kerberos\|/usr/bin\|DISPLAY' "$work/slash-help" || ok=1
    check "$program /? prints the Windows help" $ok \
        "status $status, printed '$(head -2 "$work/slash-help")' $(head -c 300 "$work/slash-help.err")"
    status=0
    run_timeout=60 run "$work/slash-check" $program /check || status=$?
    ok=0
    [[ $status -eq 2 && ! -s $work/slash-check && $(wc -l <"$work/slash-check.err") -eq 1 ]] &&
        grep -q 'Unknown option "/check".*See dbwizard-cli.exe --help' "$work/slash-check.err" || ok=1
    check "$program /check is an unknown option (status 2, one line)" $ok \
        "status $status, printed '$(head -c 300 "$work/slash-check.err")'"
    if [[ $status -eq 124 ]]; then wineserver -k 2>/dev/null || true; fi
done

# Each executable's resources: its own version (and no other, such as the thread library's),
# the program's icon at the sizes Windows shows, and its manifest.
for program in dbwizard.exe dbwizard-cli.exe; do
    ok=0
    python3 tests/tools/pe_resources.py "$app/$program" >"$work/resources.json" &&
        python3 - "$work/resources.json" "$version" "$program" <<'PY' >"$work/resources.err" 2>&1 || ok=1
import json, sys
found, version, program = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
faults = []
if len(found["versions"]) != 1:
    faults.append("version resources: %s" % found["versions"])
else:
    v = found["versions"][0]
    for name, expected in (("ProductName", "Database Connection wizard"),
                           ("CompanyName", "Database Connection wizard"),
                           ("FileVersion", version), ("ProductVersion", version),
                           ("OriginalFilename", program)):
        if v.get(name) != expected:
            faults.append("%s is %r" % (name, v.get(name)))
    if not v.get("FileDescription", "").startswith("Database Connection wizard"):
        faults.append("FileDescription is %r" % v.get("FileDescription"))
if not found["icons"] or not {16, 32, 48, 256} <= set(found["icons"][0]):
    faults.append("icons: %s" % found["icons"])
manifest = "".join(found["manifests"])
for text in ('level="asInvoker"', "PerMonitorV2", "<longPathAware", ">true</longPathAware>",
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
    if text not in manifest:
        faults.append("the manifest lacks " + text)
print("; ".join(faults))
sys.exit(1 if faults else 0)
PY
    check "$program carries its own version, icon and manifest" $ok "$(cat "$work/resources.err")"
done

# The settings file: written by each build from the same values, read by each build.
mkdir -p "$work/win" "$work/linux"
write_args=(--write --ws --system Magento --provider MySQL --server db.example:3306
    --user shop --database magento --no-test)
status=0
printf '%s\n' 'Shop-Pass-1' |
    run "$work/write" dbwizard-cli.exe "${write_args[@]}" --settings "$(win_path "$work/win/settings.ini")" ||
    status=$?
check "--write --no-test" $status "$(cat "$work/write.err")"
printf '%s\n' 'Shop-Pass-1' | "$linux" "${write_args[@]}" --settings "$work/linux/settings.ini" >/dev/null
ok=0
cmp -s <(printf '\xEF\xBB\xBF' && cat "$work/win/settings.ini") "$work/linux/settings.ini" || ok=1
check "the settings file is the Linux build's (but for the UTF-8 mark)" $ok \
    "$(cmp <(printf '\xEF\xBB\xBF' && cat "$work/win/settings.ini") "$work/linux/settings.ini" 2>&1)"
status=0
run "$work/show-win" dbwizard-cli.exe --show --ws --json --settings "$(win_path "$work/win/settings.ini")" ||
    status=$?
run "$work/show-linux" dbwizard-cli.exe --show --ws --json --settings "$(win_path "$work/linux/settings.ini")" ||
    status=$((status + $?))
"$linux" --show --ws --json --settings "$work/win/settings.ini" >"$work/linux-show-win" ||
    status=$((status + $?))
# The same document but for the file's name ("settings"), which each build gives its own way.
for f in show-win show-linux linux-show-win; do
    grep -v '^    "settings": ' "$work/$f" >"$work/$f.values"
done
ok=$status
grep -q '"system": "Magento"' "$work/show-win" &&
    cmp -s "$work/show-win.values" "$work/show-linux.values" &&
    cmp -s "$work/show-win.values" "$work/linux-show-win.values" || ok=1
check "--show --json: the same from both files and both builds" $ok \
    "$(diff "$work/show-win.values" "$work/linux-show-win.values" | head -5)"

# A program folder that may not be written (as C:\Program Files to a standard user, whose
# folder attributes say nothing of it): here a read-only mount of the program's folder, seen by
# a Wine session of its own in a mount namespace. The command says so before it reads anything.
if unshare -m true 2>/dev/null; then
    wineserver -k 2>/dev/null || true
    wineserver -w
    status=0
    # The inner shell expands its own arguments.
    # shellcheck disable=SC2016
    unshare -m bash -c 'mount --bind -o ro "$1" "$1" && shift && exec "$@"' _ "$app" \
        env -u DISPLAY timeout 60 wine "$app/dbwizard-cli.exe" --show --ws \
        >"$work/readonly" 2>"$work/readonly.err" || status=$?
    wineserver -k 2>/dev/null || true
    wineserver -w
    ok=0
    [[ $status -eq 2 ]] && grep -q 'may not be written, so it cannot hold the settings file' \
        "$work/readonly.err" || ok=1
    check "a program folder that may not be written is refused before use (status 2)" $ok \
        "status $status: $(tr -d '\r' <"$work/readonly.err" | head -c 300)"
else
    echo "  skip  a program folder that may not be written (no mount namespace here)"
fi

# As on a Slovenian Windows: ANSI code page 1250 (console 852), which Wine takes from the locale.
locales=$root/build-win/locale
if [[ ! -d $locales/sl_SI.UTF-8 ]]; then
    mkdir -p "$locales"
    localedef -i sl_SI -f UTF-8 "$locales/sl_SI.UTF-8" || [[ -d $locales/sl_SI.UTF-8 ]]
fi
sl() { # COMMAND...: the runs of the command in that locale
    run_env=(LOCPATH="$locales" LC_ALL=sl_SI.UTF-8)
    local status=0
    "$@" || status=$?
    run_env=()
    return $status
}
mkdir -p "$work/sl"
sl_ini=$(win_path "$work/sl/settings.ini")
sl_args=(--write --ws --system Magento --provider MySQL --server db.example:3306 --user shop
    --no-test --settings "$sl_ini")
# A letter the code page lacks is refused before anything is written, named.
status=0
printf 'x\n' | sl run "$work/sl-refused" dbwizard-cli.exe "${sl_args[@]}" --database "База" ||
    status=$?
ok=0
[[ $status -eq 2 && ! -e $work/sl/settings.ini ]] &&
    grep -qF -- '--database holds letters that the settings file'"'"'s code page (1250) cannot hold: "Б"' \
        "$work/sl-refused.err" || ok=1
check "1250: a value with letters the code page lacks is refused (exit 2), nothing written" $ok \
    "status $status: $(cat "$work/sl-refused.err")"
# The password from a pipe is UTF-8 (the same encrypted text as the Linux build's), and
# standard output to a pipe is UTF-8, JSON too.
status=0
printf '%s\n' 'geslo-č' |
    sl run "$work/sl-write" dbwizard-cli.exe "${sl_args[@]}" --database "PODJETJE_ČŠŽ" || status=$?
printf '%s\n' 'geslo-č' |
    "$linux" "${sl_args[@]:0:${#sl_args[@]}-1}" "$work/sl/linux.ini" --database "PODJETJE_ČŠŽ" >/dev/null
ok=0
[[ $status -eq 0 ]] && cmp -s <(grep '^SQLPassw=' "$work/sl/settings.ini") \
    <(grep '^SQLPassw=' "$work/sl/linux.ini") || ok=1
check "1250: a piped password is read as UTF-8" $ok "status $status: $(cat "$work/sl-write.err")"
status=0
sl run "$work/sl-json" dbwizard-cli.exe --show --ws --json --settings "$sl_ini" || status=$?
sl run "$work/sl-plain" dbwizard-cli.exe --show --ws --settings "$sl_ini" || status=$((status + $?))
ok=0
[[ $status -eq 0 ]] && grep -qF '"database": "PODJETJE_ČŠŽ"' "$work/sl-json" &&
    grep -qxF 'SQLDB=PODJETJE_ČŠŽ' "$work/sl-plain" || ok=1
check "1250: output to a pipe is UTF-8 (plain and JSON)" $ok "status $status: $(cat "$work/sl-json")"
# A file saved as UTF-8 without a mark (as Notepad saves it) is read in the code page, and said so.
tail -c +4 "$work/sl/linux.ini" >"$work/sl/notepad.ini"
status=0
sl run "$work/sl-notepad" dbwizard-cli.exe --show --ws --settings "$(win_path "$work/sl/notepad.ini")" ||
    status=$?
ok=0
[[ $status -eq 0 ]] &&
    grep -qF 'notepad.ini looks like UTF-8 without a byte-order mark (as Notepad saves it); the application reads it in code page 1250, as PODJETJE_ÄŚĹ'$'\xc2\xa0''Ĺ˝. Save it again from the wizard, or in Notepad as ANSI.' \
        "$work/sl-notepad.err" || ok=1
check "1250: a UTF-8 file without a mark is named with how the code page reads it" $ok \
    "status $status: $(cat "$work/sl-notepad.err")"

# At a console (Wine's, on a pseudo-terminal from script(1)), code page 852 beside the
# program's 1250: output as Unicode, and the password typed at the prompt as Unicode.
at_console() { # OUTFILE TYPED ARGS...: TYPED is typed once the password prompt shows
    local out=$1 typed=$2 command
    shift 2
    printf -v command '%q ' env -u DISPLAY LOCPATH="$locales" LC_ALL=sl_SI.UTF-8 wine \
        "$app/dbwizard-cli.exe" "$@"
    : >"$out"
    # The prompt is looked for in the output as it is written.
    # shellcheck disable=SC2094
    {
        if [[ -n $typed ]]; then
            for _ in $(seq 1 300); do
                grep -q 'Password:' "$out" && break
                sleep 0.1
            done
            printf '%s\r' "$typed"
        fi
    } | timeout 120 script -qec "$command" /dev/null >"$out" 2>&1
}
status=0
at_console "$work/sl-console" '' --show --ws --settings "$sl_ini" || status=$?
ok=0
[[ $status -eq 0 ]] && grep -qF 'SQLDB=PODJETJE_ČŠŽ' "$work/sl-console" || ok=1
check "1250, console 852: --show at a console shows the letters" $ok \
    "status $status: $(grep -a SQLDB "$work/sl-console")"
rm -f "$work/sl/settings.ini"
status=0
at_console "$work/sl-console-write" 'geslo-č' "${sl_args[@]}" --database "PODJETJE_ČŠŽ" || status=$?
ok=0
[[ $status -eq 0 ]] && cmp -s <(grep '^SQLPassw=' "$work/sl/settings.ini") \
    <(grep '^SQLPassw=' "$work/sl/linux.ini") || ok=1
check "1250, console 852: a password typed at the console prompt is read as typed" $ok \
    "status $status: $(tail -c 300 "$work/sl-console-write")"

# The window under Xvfb, its screen kept in a file (-fbdir).
display=
for n in $(seq 90 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }
done
mkdir "$work/screen"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp -fbdir "$work/screen" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do
    [[ -e /tmp/.X11-unix/X${display#:} ]] && break
    sleep 0.1
done
mkdir "$work/folder"
folder=$(win_path "$work/folder")
credentials_picture=$(win_path "$root/build-win/windows-credentials.png")
# The Wine session of the runs above has no display: end it, so that the window gets one.
wineserver -k 2>/dev/null || true
wineserver -w
DISPLAY=$display wine "$app/dbwizard.exe" --settings-folder "$folder" \
    >"$work/window.out" 2>&1 &
window_geometry() {
    DISPLAY=$display xwininfo -root -tree 2>/dev/null |
        sed -n 's/.*"Database Connection wizard": ("dbwizard.exe".*)  *\([0-9]*x[0-9]*+[0-9]*+[0-9]*\) .*/\1/p' |
        head -n 1
}
geometry=
for _ in $(seq 1 120); do
    geometry=$(window_geometry)
    [[ -n $geometry ]] && break
    sleep 0.5
done
screen=$work/screen/Xvfb_screen0
if [[ -z $geometry ]]; then
    check "the window opens" 1 "no window after 60 s: $(tail -3 "$work/window.out")"
else
    # Drawn once the page's text is there (dark pixels), not only its background, and the
    # window stays where it is (Wine may move it once after showing it).
    dark=0
    for _ in $(seq 1 40); do
        sleep 0.5
        previous=$geometry
        geometry=$(window_geometry)
        read -r w h x y < <(echo "$geometry" | tr 'x+' '  ')
        dark=$(python3 tests/tools/xvfb_screen.py count "$screen" "$x" "$y" "$w" "$h" 200)
        [[ $dark -gt 500 && $geometry == "$previous" ]] && break
    done
    python3 tests/tools/xvfb_screen.py png "$screen" "$x" "$y" "$w" "$h" build-win/windows-window.png
    colours=$(python3 tests/tools/xvfb_screen.py colours "$screen" "$x" "$y" "$w" "$h")
    corner=$(python3 tests/tools/xvfb_screen.py pixel "$screen" $((x + 3)) $((y + h - 3)))
    ok=0
    [[ $w -ge 500 && $h -ge 350 && $w -le 1024 && $h -le 768 ]] || ok=1
    check "the window opens (${w}x${h})" $ok
    # The page: light background, dark text, many colours (text is antialiased).
    ok=0
    [[ $dark -gt 500 && $colours -gt 20 ]] &&
        ((16#${corner:0:2} > 0xC0 && 16#${corner:2:2} > 0xC0 && 16#${corner:4:2} > 0xC0)) || ok=1
    check "its first page is drawn ($dark dark pixels, $colours colours, corner #$corner)" $ok
fi
wineserver -k 2>/dev/null || true
wineserver -w

# The credentials page's fields draw what is typed (Wine without its fonts drew every line edit
# blank): build-win/drawn_fields_check.exe, beside the zip's Qt DLLs, types into the user field
# and compares its pixels; its picture of the page is kept as build-win/windows-credentials.png.
cp build-win/drawn_fields_check.exe "$app/"
status=0
DISPLAY=$display timeout 120 wine "$app/drawn_fields_check.exe" "$folder" \
    "$credentials_picture" >"$work/drawn" 2>&1 || status=$?
rm -f "$app/drawn_fields_check.exe"
wineserver -k 2>/dev/null || true
check "the credentials page draws a typed value ($(tr -d '\r' <"$work/drawn" | tail -1))" $status

# Connections to the test servers on loopback; the password comes on standard input.
# A folder of their own: the servers' users cannot enter $work.
servers=$(mktemp -d "${TMPDIR:-/tmp}/dbwizard-windows-servers.XXXXXX")
scripts/test-servers.sh start "$servers" >"$work/servers.log" 2>&1 ||
    { cat "$work/servers.log" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$servers/env"
set +a
list() { # EXPECTED NAME ARGS...: --list-databases prints EXPECTED among the names
    local expected=$1 name=$2 status=0
    shift 2
    printf '%s\n' "$DBWIZARD_TEST_PASSWORD" |
        run "$work/list" dbwizard-cli.exe --list-databases --user "$DBWIZARD_TEST_USER" "$@" ||
        status=$?
    local ok=0
    [[ $status -eq 0 ]] && grep -qx "$expected" "$work/list" || ok=1
    check "$name" $ok "status $status: $(head -c 300 "$work/list.err")"
}
list magento "ODBC data source of the MariaDB (Wine's odbc32, unixODBC, MariaDB's driver)" \
    --provider ODBC --server "$DBWIZARD_ODBC_DSN"
list magento "MySQL through its ODBC driver" --provider MySQL --server "127.0.0.1:$DBWIZARD_MYSQL_PORT"
list erp_demo "PostgreSQL through its ODBC driver" \
    --provider PostgreSQL --server "127.0.0.1:$DBWIZARD_PG_PORT"
list PANTHEON_DEMO "SQL Server stand-in through FreeTDS" \
    --provider "Microsoft SQL Server" --server "127.0.0.1:$DBWIZARD_TDS_PORT"

# The diagnosis of a Windows sign-in names what Windows signs in with (the signed-in account,
# Kerberos or NTLM), not a Kerberos ticket cache, which Windows does not use.
status=0
run "$work/diagnosed" dbwizard-cli.exe --diagnose --provider "Microsoft SQL Server" \
    --server "127.0.0.1:$DBWIZARD_TDS_PORT" --database PANTHEON_DEMO </dev/null || status=$?
ok=0
[[ $status -eq 0 ]] &&
    grep -q '^sign-in: passed; windows account: [^;]\+; authentication: \(Kerberos (\|NTLM (\|not known\)' \
        "$work/diagnosed" && ! grep -qi 'kerberos principal\|ticket' "$work/diagnosed" || ok=1
check "--diagnose of a Windows sign-in names the account and its authentication" $ok \
    "status $status: $(grep '^sign-in' "$work/diagnosed" | head -c 300) $(head -c 300 "$work/diagnosed.err")"

# A SQL Server Browser on loopback (the Linux build's test tool) placing the stand-in as the
# default instance and as the instance SHOP: the program asks it itself, where
# DBWIZARD_BROWSE_TARGETS says, and hands FreeTDS host and port; the default instance on
# another port than 1433 is listed with its port.
records="ServerName;localhost;InstanceName;MSSQLSERVER;tcp;$DBWIZARD_TDS_PORT;;"
records+="ServerName;localhost;InstanceName;SHOP;tcp;$DBWIZARD_TDS_PORT;;"
"$root/build/tests/tools/fake_sql_browser" 0 "$records" >"$work/browser" 2>&1 &
browser_pid=$!
for _ in $(seq 1 50); do
    [[ -s $work/browser ]] && break
    sleep 0.1
done
browser_target=$(head -n 1 "$work/browser")
DBWIZARD_BROWSE_TARGETS=$browser_target list PANTHEON_DEMO \
    "a named instance's port asked of the Browser by the program" \
    --provider "Microsoft SQL Server" --server 'localhost\SHOP' --connect-timeout 5
status=0
DBWIZARD_BROWSE_TARGETS=$browser_target run "$work/found" dbwizard-cli.exe --list-servers ||
    status=$?
ok=0
grep -qx "localhost:$DBWIZARD_TDS_PORT" "$work/found" || ok=1
check "a default instance on another port is listed with it" $ok \
    "status $status: $(head -c 300 "$work/found") $(head -c 300 "$work/found.err")"
# The database walk over what the Browser named ends once it has printed (the program used to
# wait for ever at its exit after the walk): well within a generous bound.
status=0
printf '%s\n' "$DBWIZARD_TEST_PASSWORD" | DBWIZARD_BROWSE_TARGETS=$browser_target run_timeout=90 \
    run "$work/walked" dbwizard-cli.exe --find-databases --erp --system Pantheon \
    --user "$DBWIZARD_TEST_USER" || status=$?
if [[ $status -eq 124 ]]; then wineserver -k 2>/dev/null || true; fi
ok=0
[[ $status -eq 0 ]] && grep -q $'^Demo d.o.o.\tlocalhost\t'"$DBWIZARD_TDS_PORT"$'\tPANTHEON_DEMO\t' "$work/walked" ||
    ok=1
check "--find-databases walks the servers found and ends" $ok \
    "status $status (124: still running after 90 s): $(head -c 300 "$work/walked") $(head -c 300 "$work/walked.err")"

# Encryption: a stand-in that forces it (SQL Server's own self-signed certificate) takes the
# whole connection inside TLS when the operator asks for it with the certificate trusted; one
# that cannot encrypt is refused before the login, with the cause the program's probe found.
encrypted=$work/encrypted
mkdir -p "$encrypted"
cat >"$encrypted/catalogue.json" <<JSON
{"logins": [{"name": "$DBWIZARD_TEST_USER", "password": "$DBWIZARD_TEST_PASSWORD"}],
 "databases": [{"name": "master"}, {"name": "erp_secret"}],
 "encryption": "required", "certificate": "fallback"}
JSON
"$DBWIZARD_TDS_PYTHON" "$DBWIZARD_TDS_SERVER" --catalogue "$encrypted/catalogue.json" \
    --record "$encrypted/record.jsonl" --host 127.0.0.1 --port 0 \
    --port-file "$encrypted/port" --exit-with-parent >"$encrypted/server.log" 2>&1 &
for _ in $(seq 1 50); do
    [[ -s $encrypted/port ]] && break
    sleep 0.1
done
list erp_secret "SQL Server that forces encryption, --encrypt mandatory --trust-server-certificate" \
    --provider "Microsoft SQL Server" --server "127.0.0.1:$(cat "$encrypted/port")" \
    --encrypt mandatory --trust-server-certificate
ok=0
python3 - "$encrypted/record.jsonl" <<'PY' || ok=1
import json, sys
events = [json.loads(line) for line in open(sys.argv[1])]
logins = [e for e in events if e["event"] == "login" and e.get("outcome") == "ok"]
carried = [e for e in events if "encrypted" in e]
sys.exit(0 if logins and all(e["encrypted"] for e in carried) else 1)
PY
check "... its login and every batch arrived inside TLS" $ok \
    "$(grep -E '"(login|tls|batch)"' "$encrypted/record.jsonl" | head -c 600)"
status=0
printf '%s\n' "$DBWIZARD_TEST_PASSWORD" |
    run "$work/plain" dbwizard-cli.exe --list-databases --user "$DBWIZARD_TEST_USER" \
        --provider "Microsoft SQL Server" --server "127.0.0.1:$DBWIZARD_TDS_PORT" \
        --encrypt mandatory --trust-server-certificate || status=$?
ok=0
[[ $status -eq 1 ]] && grep -qF "The server cannot encrypt connections" "$work/plain.err" || ok=1
check "a server that cannot encrypt is refused with the cause" $ok \
    "status $status: $(head -c 300 "$work/plain.err")"

# Providers this machine's Windows program has no driver for: a clear message, status 1.
unavailable() { # NAME EXPECTED-TEXT ARGS...
    local name=$1 expected=$2 status=0
    shift 2
    printf '%s\n' "$DBWIZARD_TEST_PASSWORD" |
        run "$work/fail" dbwizard-cli.exe --user "$DBWIZARD_TEST_USER" "$@" || status=$?
    local ok=0
    [[ $status -eq 1 ]] && grep -qF "$expected" "$work/fail.err" || ok=1
    check "$name" $ok "status $status: $(head -c 300 "$work/fail.err")"
}
ini=$(win_path "$work/win/settings.ini")
# (The review's first step, the server-level connect, is the one that needs the client library.)
unavailable "Firebird without its client library says so" "(fbclient) is not installed" \
    --write --erp --system Vasco --provider Firebird/InterBase --settings "$ini" \
    --server "127.0.0.1:$DBWIZARD_FB_PORT" --database "$DBWIZARD_FB_DATABASE"
unavailable "Oracle says so" 'No database driver for "Oracle" is installed' \
    --write --erp --system Vasco --provider Oracle --settings "$ini" --server 127.0.0.1:1521 \
    --database x

echo "windows program: $passed passed, $failed failed ($((SECONDS - start)) s)"
[[ $failed -eq 0 ]]
