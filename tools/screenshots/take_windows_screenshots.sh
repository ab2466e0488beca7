#!/bin/sh
# Photographs the Windows program under Wine (Qt's windows platform on Xvfb)
# against the simulated dongle's in-program port, once per language, into
# docs/screenshots/windows/. Needs the build of scripts/dev.sh windows and
# Wine's own fonts (fonts-wine).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-windows}
out=$root/docs/screenshots/windows
# Room for the upgrade's last log lines below the Windows widgets.
size=1040x800

cmake --build "$build" --target vestrel-screenshot
mkdir -p "$out"
export WINEPREFIX="${WINEPREFIX:-$build/wine-prefix}"
unset QT_QPA_PLATFORM
# Without Windows' fonts Wine lays "Times New Roman" out with the line
# height of a CJK fallback; the serif font of this machine has its metrics.
"$build/wine-run.sh" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' \
    /t REG_SZ /d 'DejaVu Serif' /f >/dev/null
for lang in zh en; do
    xvfb-run -a -s "-screen 0 1600x1000x24" \
        "$build/wine-run.sh" "$build/tools/screenshots/vestrel-screenshot.exe" "$lang" "Z:$out" "$size"
done
