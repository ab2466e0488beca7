#!/usr/bin/env bash
# One entry point for a fresh Debian/Ubuntu machine: installs the missing
# system packages, configures, builds, then starts the tool or runs tests.
#
#   scripts/dev.sh run        build and start the tool (with the simulated dongle)
#   scripts/dev.sh test       build and run the whole test suite (not the benchmarks)
#   scripts/dev.sh bench      build and run the throughput benchmarks once (figures, no verdict)
#   scripts/dev.sh qt6        build with Qt 6 and run the whole test suite
#   scripts/dev.sh asan       tests built with AddressSanitizer + UBSan (not the layout tests)
#   scripts/dev.sh tsan       threaded tests built with ThreadSanitizer
#   scripts/dev.sh fuzz       fuzz targets (clang, libFuzzer) for a bounded time
#   scripts/dev.sh package    build the .deb (without the simulated dongle)
#   scripts/dev.sh shipped    build and test what the shipped configuration (no simulated
#                             dongle) builds differently: the programs, the install tree and
#                             the tests labelled "shipped"
#   scripts/dev.sh windows    cross-build for Windows, run its tests under Wine 10 (in a
#                             Debian 13 root kept in /var/cache/vestrel), then the shipped
#                             programs, the installer and the portable zip
#   scripts/dev.sh windows-run PROGRAM [ARGS...]
#                             run a program of the Windows build (vestrel-ota-cli.exe) under
#                             that Wine; an argument /dev/pts/N reaches it as a COM port
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
caller_dir=$PWD
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

base_packages=(cmake ninja-build g++ pkg-config qtbase5-dev libqt5serialport5-dev
    nlohmann-json3-dev libzip-dev libssl-dev googletest libgtest-dev libgmock-dev
    fonts-noto-cjk fonts-dejavu-core poppler-utils ccache
    libsqlite3-dev libpq-dev postgresql openssl libvalijson-dev)
qt6_packages=(qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev)
fuzz_packages=(clang libclang-rt-14-dev)
# Wine itself comes from the Debian 13 root (scripts/wine10-root.sh).
windows_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nsis googletest debootstrap
    xvfb xauth x11-utils)
shot_packages=(xvfb xauth)
package_packages=(dpkg-dev lintian)

install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The passes share what they can through ccache: the shipped configuration
# differs from the try-out one in a few files only. Paths below the checkout
# are hashed relative to it, and the build folder is left out of the hash of
# objects with debug information, so build/ and build-shipped/ (and another
# checkout) share every object whose flags agree.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

configure() {
    local dir=$1; shift
    local werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTREL_WERROR=$werror "${launcher[@]}" "$@"
}

configure_and_build() {
    configure "$@"
    cmake --build "$1" -j "$jobs"
}

# Builds only the executables of the tests CTest selects with the given
# options (-L label, -LE label); a test whose name is not a target (a
# CMake script) needs none.
build_tests() {
    local dir=$1; shift
    local names targets=()
    mapfile -t names < <(ctest --test-dir "$dir" -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p')
    [ ${#names[@]} -gt 0 ] || { echo "No test is selected by $*."; return 1; }
    local available
    available=$(cmake --build "$dir" --target help | sed -n 's/: .*//p')
    for name in "${names[@]}"; do
        grep -qxF "$name" <<<"$available" && targets+=("$name")
    done
    [ ${#targets[@]} -eq 0 ] || cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

run_ctest() {
    local dir=$1; shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

# A toolchain archive of ../shared/toolchains (or the file the variable named
# by $3 gives), unpacked into $5 once its checksum holds; the stamp in $4
# skips it the next time.
unpack_checked() {
    local name=$1 sha256=$2 variable=$3 stamp_dir=$4 into=$5
    local archive=${!variable:-}
    if [ -z "$archive" ]; then
        for candidate in "$here/../shared/toolchains" /work/shared/toolchains; do
            [ -f "$candidate/$name" ] && { archive=$candidate/$name; break; }
        done
    fi
    [ -f "$stamp_dir/.sha256" ] && [ "$(cat "$stamp_dir/.sha256")" = "$sha256" ] && return 0
    [ -f "$archive" ] || { echo "Set $variable to $name"; exit 1; }
    echo "$sha256  $archive" | sha256sum -c --quiet - || { echo "$archive: wrong checksum"; exit 1; }
    rm -rf "$stamp_dir"
    mkdir -p "$into"
    tar -xJf "$archive" -C "$into"
    echo "$sha256" > "$stamp_dir/.sha256"
}

# The Qt 5.15 prefix for MinGW-w64 (with libzip), unpacked into the build tree.
qt_mingw_sha256=feb35884ef10521d9a585b65e0452803f9654b9470dde5ee1b6e3226b2dd9a50
unpack_windows_qt() {
    unpack_checked qt5.15.8-mingw64.tar.xz "$qt_mingw_sha256" VESTREL_QT_MINGW_ARCHIVE "$1/qt5-mingw64" "$1"
}

# SQLite, libpq and OpenSSL for MinGW-w64 (the records), unpacked beside the
# Qt prefix; the archive has no top folder.
db_mingw_sha256=282317fa6eec0802c7b856c8030a0d456ed2a6a1327d65798b97bd4151b34341
unpack_windows_db() {
    unpack_checked db-mingw64.tar.xz "$db_mingw_sha256" VESTREL_DB_MINGW_ARCHIVE "$1/db-mingw64" "$1/db-mingw64"
}

# The Debian 13 root whose Wine 10 runs the Windows programs: Wine 8 of
# Debian 12 never completes a read on a COM port. Made once per machine.
wine_root=${VESTREL_WINE_ROOT:-/var/cache/vestrel/wine10-root}
# The simulated dongle of the build machine, for the Windows programs' serial
# tests: built in build/ as the test pass builds it (CI has it already).
host_dongle_sim=$here/build/tools/dongle_sim/vestrel-dongle-sim

# A Windows build: MinGW-w64, warnings as errors, run under Wine by CTest.
configure_windows() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DQT_MINGW_PREFIX="$here/build-windows/qt5-mingw64" -DDB_MINGW_PREFIX="$here/build-windows/db-mingw64" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DVESTREL_WERROR=ON -DBUILD_TESTING=ON -DVESTREL_WINE_ROOT="$wine_root" \
        -DVESTREL_HOST_DONGLE_SIM="$host_dongle_sim" "$@"
}

# A Wine prefix of its own for every run: nothing from an earlier run counts.
fresh_wine_prefix() {
    local dir=$1
    export WINEPREFIX="$here/$dir/wine-prefix"
    rm -rf "$WINEPREFIX"
    "$dir/wine-run.sh" wineboot -i >/dev/null 2>&1
    # A program that crashes prints Wine's backtrace into the test's output
    # instead of trying to show a crash dialog.
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n' \
        >"$WINEPREFIX/no-crash-dialog.reg"
    "$dir/wine-run.sh" regedit /S "$WINEPREFIX/no-crash-dialog.reg"
    "$dir/wine-run.sh" wineserver -w
}

mode=${1:-}
[ $# -gt 0 ] && shift
# Any further arguments go to CTest (scripts/dev.sh test -R test_config).
case "$mode" in
run)
    install_missing "${base_packages[@]}"
    configure_and_build build -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=OFF
    exec build/src/main/vestrel-ota
    ;;
test)
    install_missing "${base_packages[@]}"
    configure_and_build build -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON
    run_ctest build -LE bench "$@"
    ;;
bench)
    # Built and run once, as a smoke test: they print figures and judge no time.
    install_missing "${base_packages[@]}"
    configure build -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON
    build_tests build -L bench
    # CI runs them as a smoke test: smaller records file, image and shift there.
    if [ -n "${CI:-}" ]; then
        export VESTREL_BENCH_RECORDS=${VESTREL_BENCH_RECORDS:-50000}
        export VESTREL_BENCH_STATION_KIB=${VESTREL_BENCH_STATION_KIB:-16}
        export VESTREL_BENCH_SOAK_UNITS=${VESTREL_BENCH_SOAK_UNITS:-200}
    fi
    ctest --test-dir build -L bench --output-on-failure -V "$@" | sed -n 's/^[0-9]*: //p'
    ;;
qt6)
    install_missing "${base_packages[@]}" "${qt6_packages[@]}"
    configure_and_build build-qt6 -DVESTREL_QT_MAJOR=6 -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON \
        -DVESTREL_BENCHMARKS=OFF
    run_ctest build-qt6 -LE bench "$@"
    ;;
asan)
    # The tests that exercise memory; the layout tests (sizes and places of
    # widgets) and the CMake-script checks have nothing to find for it. Every
    # program is built: a selected test may need an installed tree of them.
    install_missing "${base_packages[@]}"
    configure_and_build build-asan -DVESTREL_SANITIZE=address -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug \
        -DVESTREL_BENCHMARKS=OFF
    run_ctest build-asan -LE 'fuzz|bench|layout|script' "$@"
    ;;
tsan)
    install_missing "${base_packages[@]}"
    configure build-tsan -DVESTREL_SANITIZE=thread -DBUILD_TESTING=ON -DVESTREL_BENCHMARKS=OFF
    build_tests build-tsan -L threaded
    run_ctest build-tsan -L threaded "$@"
    ;;
fuzz)
    install_missing "${base_packages[@]}" "${fuzz_packages[@]}"
    configure build-fuzz -DVESTREL_FUZZ=ON -DBUILD_TESTING=ON -DVESTREL_BENCHMARKS=OFF \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build_tests build-fuzz -L fuzz
    run_ctest build-fuzz -L fuzz "$@"
    ;;
shipped)
    # Only the panel's library depends on the configuration: the programs,
    # the install tree and the tests that link the panel (label "shipped")
    # are built and run again; every other test proved itself in build/.
    install_missing "${base_packages[@]}"
    configure build-shipped -DVESTREL_SIMULATED_DONGLE=OFF -DBUILD_TESTING=ON -DVESTREL_BENCHMARKS=OFF
    cmake --build build-shipped -j "$jobs" --target vestrel_install_parts
    build_tests build-shipped -L shipped
    run_ctest build-shipped -L shipped "$@"
    ;;
windows)
    install_missing "${base_packages[@]}" "${windows_packages[@]}"
    t0=$(date +%s)
    # The root downloads and unpacks while the compiler works.
    mkdir -p build-windows
    scripts/wine10-root.sh "$wine_root" >build-windows/wine10-root.log 2>&1 &
    root_job=$!
    configure build -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON
    cmake --build build -j "$jobs" --target vestrel-dongle-sim
    unpack_windows_qt build-windows
    unpack_windows_db build-windows
    wait "$root_job" || { cat build-windows/wine10-root.log; exit 1; }
    cat build-windows/wine10-root.log
    # The try-out configuration: every target, the simulated dongle as "SIM".
    configure_windows build-windows -DVESTREL_SIMULATED_DONGLE=ON "${launcher[@]}"
    cmake --build build-windows -j "$jobs"
    t1=$(date +%s)
    fresh_wine_prefix build-windows
    run_ctest build-windows -LE 'bench|installer' "$@"
    t2=$(date +%s)
    # The shipped configuration: the programs, the installer and the zip, and
    # the tests of what differs from the first build (label "shipped": the
    # tests that link the panel, the installer's test).
    configure_windows build-windows-shipped -DVESTREL_SIMULATED_DONGLE=OFF "${launcher[@]}"
    cmake --build build-windows-shipped -j "$jobs" --target vestrel_install_parts vestrel_wine_pty_shim
    cmake --build build-windows-shipped --target vestrel_windows_installer
    build_tests build-windows-shipped -L shipped
    t3=$(date +%s)
    fresh_wine_prefix build-windows-shipped
    run_ctest build-windows-shipped -L shipped "$@"
    t4=$(date +%s)
    ls build-windows-shipped/vestrel-ota-*-setup.exe build-windows-shipped/vestrel-ota-*-windows-x64.zip
    echo "windows: build $((t1 - t0)) s, tests $((t2 - t1)) s; shipped build and installer $((t3 - t2)) s, tests $((t4 - t3)) s"
    ;;
windows-run)
    # A program of the try-out Windows build (a path, or a name below
    # build-windows), run from the caller's folder as scripts drive the Linux
    # one; its exit code is passed on. Files reach it as Z:/path.
    [ $# -gt 0 ] || { echo "usage: scripts/dev.sh windows-run PROGRAM [ARGS...]"; exit 2; }
    [ -x build-windows/wine-run.sh ] || { echo "Build it first: scripts/dev.sh windows"; exit 1; }
    program=$1; shift
    if [ -f "$caller_dir/$program" ] || [ -f "$program" ]; then
        program=$(cd "$caller_dir" && realpath "$program")
    else
        found=$(find build-windows -path build-windows/wine-prefix -prune -o \
            \( -name "$program" -o -name "$program.exe" \) -type f -print | head -n 1)
        [ -n "$found" ] || { echo "No program $program in build-windows"; exit 1; }
        program=$here/$found
    fi
    export WINEPREFIX=${WINEPREFIX:-$here/build-windows/wine-prefix}
    [ -d "$WINEPREFIX/dosdevices" ] || fresh_wine_prefix build-windows
    cd "$caller_dir"
    exec "$here/build-windows/wine-run.sh" "$program" "$@"
    ;;
package)
    install_missing "${base_packages[@]}" "${package_packages[@]}"
    configure_and_build build-package -DVESTREL_SIMULATED_DONGLE=OFF -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=Release
    (cd build-package && cpack -G DEB)
    ls build-package/*.deb
    # The records need SQLite and libpq at run time: the package must say so.
    depends=$(dpkg-deb -f build-package/*.deb Depends)
    for lib in libsqlite3-0 libpq5; do
        case "$depends" in
        *"$lib "*) ;;
        *) echo "the package does not depend on $lib: $depends" >&2; exit 1 ;;
        esac
    done
    # Errors fail the run; warnings and notes are shown.
    lintian --fail-on error --display-info build-package/*.deb
    ;;
*)
    sed -n '2,15p' "$0"
    exit 2
    ;;
esac
