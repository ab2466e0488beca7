#!/bin/sh
# Photographs the main window against the simulated dongle, once per
# language, into docs/screenshots/: right after start, connected, after a
# multi-device scan and after a successful upgrade (see its README.md).
# Needs Xvfb and xauth (xvfb-run); BUILD_DIR picks the build folder.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-screenshots}
out=$root/docs/screenshots

cmake -S "$root" -B "$build" -G Ninja -DVESTREL_SIMULATED_DONGLE=ON >/dev/null
cmake --build "$build" --target vestrel-screenshot
mkdir -p "$out"
for lang in zh en; do
    xvfb-run -a -s "-screen 0 1600x1000x24" \
        "$build/tools/screenshots/vestrel-screenshot" "$lang" "$out"
done
