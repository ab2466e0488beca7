#!/bin/sh
# Photographs the OTA panel after an upgrade of the simulated dongle, once
# per language, into docs/screenshots/ (ota_upgrade_zh.png, ota_upgrade_en.png).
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
        "$build/tools/screenshots/vestrel-screenshot" "$lang" "$out/ota_upgrade_$lang.png"
done
