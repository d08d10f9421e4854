#!/usr/bin/env bash
# Builds the Windows program (64-bit, MinGW-w64) here and packs
# build-win/dbwizard-<version>-windows-x64.zip.
#
#   scripts/build-windows.sh [--clean] [--qt-only] [--test]
#   scripts/build-windows.sh --qt-ready   exit 0 when Qt for Windows is built, else say why
#
# Debian has no Qt for MinGW, so this first cross-builds qtbase 6.4.2 from Debian's source
# package (the same version as the host Qt, whose moc, rcc and uic it uses) into a cache folder
# outside the repository: ${DBWIZARD_QT_MINGW:-${XDG_CACHE_HOME:-~/.cache}/dbwizard/qt6-mingw-6.4.2}.
# That takes 519 s on 15 cores once (see README); later runs reuse it (--clean builds it
# again, --qt-only stops after it). Then it cross-builds the wizard against it and packs the
# zip with CPack. --test then runs the Windows program under Wine (scripts/test-windows.sh).
# --qt-ready only looks at the cache (CI builds the Windows program when it is there).
# On a machine others use too: nice -n 19 ionice -c3 scripts/build-windows.sh
set -euo pipefail

main() {
    cd "$(dirname "$0")/.."
    local clean=false test=false qt_only=false
    local cache=${DBWIZARD_QT_MINGW:-${XDG_CACHE_HOME:-$HOME/.cache}/dbwizard/qt6-mingw-$qt_version}
    for arg in "$@"; do
        case "$arg" in
        --qt-ready)
            [[ -e $cache/qt/.complete ]] && return 0
            echo "Qt for Windows is not built in $cache (scripts/build-windows.sh builds it" \
                "once: 519 s measured on 15 cores and 23 GB, about 3,900 s of processor time)."
            return 1
            ;;
        --clean) clean=true ;;
        --test) test=true ;;
        --qt-only) qt_only=true ;;
        -h | --help)
            sed -n '2,15s/^# \{0,1\}//p' "$0"
            return 0
            ;;
        *)
            echo "unknown option: $arg" >&2
            return 2
            ;;
        esac
    done

    scripts/deps.sh windows-build
    $clean && rm -rf "$cache"
    build_qt "$cache"
    $qt_only && return 0
    build_wizard "$cache"
    if $test; then
        scripts/test-windows.sh
    fi
}

qt_version=6.4.2
# Shared Qt (DLLs a user may replace), with the MinGW runtime (libgcc, libstdc++, winpthread)
# linked into each DLL and program, so that no MinGW DLL has to travel with them.
static_runtime="-static-libgcc -static-libstdc++ -Wl,-Bstatic,--whole-archive -lwinpthread -Wl,--no-whole-archive,-Bdynamic"
qt_debian_version=6.4.2+dfsg-10


# Downloads Debian's qt6-base source package into $1 with a source list of its own (the
# system's apt configuration and package lists stay as they are) and unpacks it there.
fetch_qt_source() {
    local dir=$1 apt_dir
    apt_dir=$(mktemp -d)
    # apt downloads as the unprivileged user _apt when run as root.
    chmod 755 "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$dir/download"
    chmod -R a+rwX "$apt_dir" "$dir/download"
    echo "deb-src http://deb.debian.org/debian bookworm main" >"$apt_dir/sources.list"
    local opts=(
        -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
        -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    )
    apt-get -qq "${opts[@]}" update
    (cd "$dir/download" && apt-get -qq "${opts[@]}" source --download-only "qt6-base=$qt_debian_version")
    rm -rf "$apt_dir"
    # Debian's patches (security fixes among them) are applied as the package applies them.
    rm -rf "$dir/source.partial"
    dpkg-source --no-check -x "$dir/download/qt6-base_$qt_debian_version.dsc" \
        "$dir/source.partial" >"$dir/dpkg-source.log" 2>&1 || { cat "$dir/dpkg-source.log" >&2; exit 1; }
    mv "$dir/source.partial" "$dir/source"
    rm -rf "$dir/download" "$dir"/qt6-base_*
}

build_qt() {
    local cache=$1
    local prefix=$cache/qt
    if [[ -e $prefix/.complete ]]; then
        echo "Qt for Windows: $prefix"
        return 0
    fi
    mkdir -p "$cache"
    [[ -d $cache/source ]] || fetch_qt_source "$cache"

    # The toolchain lives beside the Qt it built: Qt's CMake files refer to it.
    cat >"$cache/mingw-w64-x86_64.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    local options=(
        -prefix "$prefix" -release -shared -xplatform win32-g++
        -qt-host-path /usr
        -nomake tests -nomake examples
        -no-opengl -no-dbus -no-icu -no-glib -no-pkg-config -no-zstd
        -no-feature-vulkan -no-feature-direct2d -no-feature-directwrite3
        -no-feature-tabletevent
        -no-feature-network -no-feature-printsupport -no-feature-concurrent
        -no-feature-xml -no-feature-testlib -no-feature-androiddeployqt
        -sql-odbc -no-sql-sqlite -no-sql-psql -no-sql-mysql -no-sql-ibase -no-sql-oci -no-sql-db2
        -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-harfbuzz -no-freetype
    )
    command -v ccache >/dev/null && options+=(-ccache)
    mkdir -p "$cache/build"
    local start=$SECONDS
    (cd "$cache/build" && "$cache/source/configure" "${options[@]}" -- \
        -DCMAKE_TOOLCHAIN_FILE="$cache/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_SHARED_LINKER_FLAGS="$static_runtime" \
        -DCMAKE_MODULE_LINKER_FLAGS="$static_runtime" \
        -DCMAKE_EXE_LINKER_FLAGS="$static_runtime") >"$cache/configure.log" 2>&1 ||
        { tail -40 "$cache/configure.log" >&2; exit 1; }
    echo "Qt configured in $((SECONDS - start)) s; building (log: $cache/build.log)"
    start=$SECONDS
    cmake --build "$cache/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >"$cache/build.log" 2>&1 ||
        { tail -40 "$cache/build.log" >&2; exit 1; }
    cmake --install "$cache/build" --strip >"$cache/install.log" 2>&1 ||
        { tail -40 "$cache/install.log" >&2; exit 1; }
    echo "Qt built in $((SECONDS - start)) s"
    touch "$prefix/.complete"
}

# The licence notices the zip carries: Qt's licences and Debian's copyright file of the source
# it was built from (every part of qtbase, its bundled libraries included), how it was built,
# and the notices of the MinGW-w64 runtime and GCC's runtime libraries linked into each file.
collect_notices() {
    local cache=$1 notices=$1/notices
    [[ -e $notices.complete ]] && return 0
    rm -rf "$notices"
    mkdir -p "$notices"
    cp "$cache/source/LICENSES/LGPL-3.0-only.txt" "$cache/source/LICENSES/GPL-3.0-only.txt" "$notices/"
    cp "$cache/source/debian/copyright" "$notices/Qt-copyright.txt"
    {
        echo "Qt $qt_version (Qt Core, Gui, Widgets, Sql, the Windows platform plugin, the Windows"
        echo "Vista style and the ODBC driver), under the GNU LGPL version 3 (LGPL-3.0-only.txt,"
        echo "GPL-3.0-only.txt; Qt-copyright.txt lists every part and its licence)."
        echo
        echo "Built unchanged from Debian's source package qt6-base $qt_debian_version"
        echo "(https://snapshot.debian.org/package/qt6-base/$qt_debian_version/, with Debian's"
        echo "patches) with MinGW-w64 (GCC $(x86_64-w64-mingw32-g++-posix -dumpversion), posix threads):"
        echo
        grep -m1 "^'/usr/bin/cmake'" "$cache/configure.log" | sed "s|$cache|CACHE|g"
        echo
        cat "$cache/build/config.summary"
    } >"$notices/Qt-build.txt"
    cp /usr/share/doc/mingw-w64-common/copyright "$notices/MinGW-w64-runtime-copyright.txt"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$notices/GCC-runtime-copyright.txt"
    touch "$notices.complete"
}

build_wizard() {
    local cache=$1 build=build-win
    collect_notices "$cache"
    # The executables link the thread library whole as well, but without its version resource
    # ("POSIX WinThreads for Windows"): each carries its own (src/app/CMakeLists.txt).
    mkdir -p "$build/runtime"
    cp "$(x86_64-w64-mingw32-gcc-posix -print-file-name=libwinpthread.a)" "$build/runtime/"
    x86_64-w64-mingw32-ar d "$build/runtime/libwinpthread.a" version.o
    local wizard_runtime=${static_runtime/-lwinpthread/$PWD/$build/runtime/libwinpthread.a}
    # Firebird's client header (the client library itself is loaded at run time, when there).
    mkdir -p "$build/firebird-include"
    cp /usr/include/ibase.h "$build/firebird-include/"
    local start=$SECONDS
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$cache/qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DDBWIZARD_BUILD_TESTS=OFF -DDBWIZARD_BUILD_BENCH=OFF \
        -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" \
        -DCMAKE_EXE_LINKER_FLAGS="$wizard_runtime" \
        -DFIREBIRD_INCLUDE_DIR="$PWD/$build/firebird-include" \
        -DDBWIZARD_WINDOWS_NOTICES="$cache/notices" >"$build/configure.log" ||
        { cat "$build/configure.log" >&2; exit 1; }
    cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-2}"
    rm -f "$build"/dbwizard-*-windows-x64.zip*
    (cd "$build" && cpack -G ZIP >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
    echo "Wizard built and packed in $((SECONDS - start)) s: $(ls "$build"/dbwizard-*-windows-x64.zip)"
}

main "$@"
exit
