#!/usr/bin/env bash
# Installs the Debian packages a task needs: deps.sh GROUP... with the groups
#   build           building the wizard (the default)
#   test            building and testing it
#   windows-core    the core cross-built for Windows and its tests under Wine
#   windows-build   the Windows program (Qt cross-built from Debian's source)
#   windows-test    the Windows program run under Wine and Xvfb (with what those checks run:
#                   the Linux build and the test servers)
# As root it runs apt-get; otherwise it prints the line to run.
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libqt6sql6-odbc libqt6sql6-mysql libqt6sql6-psql libqt6sql6-ibase
    firebird-dev libfbclient2 unixodbc unixodbc-dev tdsodbc libkrb5-dev
    libldap-dev libsasl2-dev  # the domain's directory (libldap, loaded when a search asks it)
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
    librsvg2-bin icoutils # the program's icon: rsvg-convert renders it, icotool packs it
)
test_packages=(
    mariadb-server mariadb-client postgresql
    firebird3.0-server firebird3.0-utils
    odbc-mariadb odbc-postgresql
    xvfb xauth
    dpkg-dev file  # the package test: the .deb's library dependencies (dpkg-shlibdeps)
    lintian  # the package test: the .deb as Debian checks it
    clang libclang-rt-dev
    clang-format clang-tidy shellcheck pyflakes3  # scripts/lint.sh
    krb5-kdc krb5-admin-server krb5-user python3-gssapi  # the test Kerberos realm
    freetds-bin  # tsql, for looking at the SQL Server stand-in by hand
    python3-cryptography  # tests/tools/make_test_certificates.py: the stand-in's TLS certificates
    faketime  # libfaketime: diagnose_test runs the program with its clock off the test KDC's
    slapd ldap-utils libsasl2-modules-gssapi-mit  # the test domain directory, Kerberos binds
)

windows_core_packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest cmake ninja-build)
windows_build_packages=(
    g++-mingw-w64-x86-64-posix cmake ninja-build perl xz-utils dpkg-dev firebird-dev
    qt6-base-dev qt6-base-dev-tools # the host Qt: moc, rcc and uic, Qt6HostInfo
    librsvg2-bin icoutils # the program's icon: rsvg-convert renders it, icotool makes the .ico
)
windows_test_packages=(wine wine64 xvfb x11-utils python3 unixodbc odbc-mariadb odbc-postgresql
                       tdsodbc
                       fonts-wine) # Wine's own fonts: without them every line edit is drawn blank

packages=()
for group in "${@:-build}"; do
    case $group in
        build) packages+=("${build_packages[@]}") ;;
        test) packages+=("${build_packages[@]}" "${test_packages[@]}") ;;
        windows-core) packages+=("${windows_core_packages[@]}") ;;
        windows-build) packages+=("${windows_build_packages[@]}") ;;
        # scripts/test-windows.sh builds the Linux program and starts the test servers.
        windows-test) packages+=("${build_packages[@]}" "${test_packages[@]}" "${windows_test_packages[@]}") ;;
        *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing. Install them as root, then run this again:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Installing the Kerberos packages writes a system-wide /etc/krb5.conf (krb5-config); the tests
# bring their own realm's configuration, and the machine keeps what it had before.
had_krb5_conf=false
[[ -e /etc/krb5.conf ]] && had_krb5_conf=true
# Installing a server package (slapd, mariadb-server, ...) would start it system-wide on every
# interface: a policy-rc.d keeps services from starting during the install (the tests start
# their own), and goes again unless the machine had one before.
had_policy=false
[[ -e /usr/sbin/policy-rc.d ]] && had_policy=true
if ! $had_policy; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if ! $had_krb5_conf && [[ -e /etc/krb5.conf ]]; then
    rm -f /etc/krb5.conf
fi
