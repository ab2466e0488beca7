#!/usr/bin/env bash
# One entry point for a fresh Debian/Ubuntu machine: installs the missing
# system packages, configures, builds, then starts the tool or runs tests.
#
#   scripts/dev.sh run        build and start the tool (with the simulated dongle)
#   scripts/dev.sh test       build and run the whole test suite (not the benchmarks)
#   scripts/dev.sh bench      print the throughput benchmarks' figures
#   scripts/dev.sh qt6        build with Qt 6 and run the whole test suite
#   scripts/dev.sh asan       tests built with AddressSanitizer + UBSan
#   scripts/dev.sh tsan       threaded tests built with ThreadSanitizer
#   scripts/dev.sh fuzz       fuzz targets (clang, libFuzzer) for a bounded time
#   scripts/dev.sh mingw      compile-check the Windows platform layer
#   scripts/dev.sh package    build the .deb (without the simulated dongle)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=$(nproc 2>/dev/null || echo 2)

base_packages=(cmake ninja-build g++ pkg-config qtbase5-dev libqt5serialport5-dev
    nlohmann-json3-dev libzip-dev libssl-dev googletest libgtest-dev libgmock-dev
    fonts-noto-cjk fonts-dejavu-core poppler-utils)
qt6_packages=(qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-qpa-plugins libgl-dev)
fuzz_packages=(clang libclang-rt-14-dev)
mingw_packages=(g++-mingw-w64-x86-64)
shot_packages=(xvfb xauth)
package_packages=(dpkg-dev)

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

configure() {
    local dir=$1; shift
    local werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESTREL_WERROR=$werror "$@"
}

configure_and_build() {
    configure "$@"
    cmake --build "$1" -j "$jobs"
}

# Builds only the executables of the tests carrying a label (test name = target name).
build_labelled() {
    local dir=$1 label=$2
    local targets
    mapfile -t targets < <(ctest --test-dir "$dir" -N -L "$label" | sed -n 's/^ *Test *#[0-9]*: *//p')
    [ ${#targets[@]} -gt 0 ] || { echo "No test is labelled $label."; return 1; }
    cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
}

run_ctest() {
    local dir=$1; shift
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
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
    install_missing "${base_packages[@]}"
    configure_and_build build -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON
    ctest --test-dir build -L bench --output-on-failure -V "$@" | sed -n 's/^[0-9]*: //p'
    ;;
qt6)
    install_missing "${base_packages[@]}" "${qt6_packages[@]}"
    configure_and_build build-qt6 -DVESTREL_QT_MAJOR=6 -DVESTREL_SIMULATED_DONGLE=ON -DBUILD_TESTING=ON
    run_ctest build-qt6 -LE bench "$@"
    ;;
asan)
    install_missing "${base_packages[@]}"
    configure_and_build build-asan -DVESTREL_SANITIZE=address -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Debug
    run_ctest build-asan -LE 'fuzz|bench' "$@"
    ;;
tsan)
    install_missing "${base_packages[@]}"
    configure build-tsan -DVESTREL_SANITIZE=thread -DBUILD_TESTING=ON
    build_labelled build-tsan threaded
    run_ctest build-tsan -L threaded "$@"
    ;;
fuzz)
    install_missing "${base_packages[@]}" "${fuzz_packages[@]}"
    configure build-fuzz -DVESTREL_FUZZ=ON -DBUILD_TESTING=ON \
        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build_labelled build-fuzz fuzz
    run_ctest build-fuzz -L fuzz "$@"
    ;;
mingw)
    install_missing "${mingw_packages[@]}"
    x86_64-w64-mingw32-g++ -std=c++17 -fsyntax-only -Wall -Wextra -Isrc/platform \
        src/platform/desktop_os_win.cpp src/platform/update_os_win.cpp
    echo "Windows platform layer compiles."
    ;;
package)
    install_missing "${base_packages[@]}" "${package_packages[@]}"
    configure_and_build build-package -DVESTREL_SIMULATED_DONGLE=OFF -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=Release
    (cd build-package && cpack -G DEB)
    ls build-package/*.deb
    ;;
*)
    sed -n '2,13p' "$0"
    exit 2
    ;;
esac
