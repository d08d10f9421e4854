#!/usr/bin/env bash
# Installs the Debian packages that building (deps.sh build) or building and testing
# (deps.sh test) needs. As root it runs apt-get; otherwise it prints the line to run.
set -euo pipefail

build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libqt6sql6-odbc libqt6sql6-mysql libqt6sql6-psql libqt6sql6-ibase
    firebird-dev libfbclient2 unixodbc unixodbc-dev tdsodbc libkrb5-dev
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
)
test_packages=(
    mariadb-server mariadb-client postgresql
    firebird3.0-server firebird3.0-utils
    odbc-mariadb odbc-postgresql
    xvfb xauth
    dpkg-dev file  # the package test: the .deb's library dependencies (dpkg-shlibdeps)
    clang libclang-rt-dev
)

packages=("${build_packages[@]}")
[[ "${1:-build}" == test ]] && packages+=("${test_packages[@]}")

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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
