#!/bin/sh
# Photographs the Windows program under Wine (Qt's windows platform on Xvfb)
# against the simulated dongle's in-program port, once per language, into
# docs/screenshots/windows/. Needs the build of scripts/dev.sh windows.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-windows}
out=$root/docs/screenshots/windows

cmake --build "$build" --target vestrel-screenshot
mkdir -p "$out"
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
unset QT_QPA_PLATFORM
for lang in zh en; do
    xvfb-run -a -s "-screen 0 1600x1000x24" \
        "$build/wine-run.sh" "$build/tools/screenshots/vestrel-screenshot.exe" "$lang" "Z:$out"
done
