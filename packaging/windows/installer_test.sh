#!/bin/sh
# Installs the Windows installer silently under Wine, for every user and for
# the current user in turn, starts the installed program and waits for its
# main window (Xvfb) or for it to keep running (offscreen), uninstalls it and
# checks that nothing is left: files, shortcuts, the uninstall entry. With
# the build machine's simulated dongle, the installed command line also
# upgrades a device through a COM port (a pseudo-terminal of this machine).
#   installer_test.sh <setup.exe> <wine-run.sh of the build> [<vestrel-dongle-sim>]
set -eu
setup=$1
wine_run=$2
dongle_sim=${3:-}
[ -f "$setup" ] || { echo "no installer at $setup (build the vestrel_windows_installer target)"; exit 1; }
# The installed program must find everything it loads in its own folder.
export VESTREL_WINE_INSTALLED=1
wine() { "$wine_run" "$@"; }
wineserver() { "$wine_run" wineserver "$@"; }

work=$(mktemp -d)
xvfb_pid=
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A home of its own: Wine links the user's Desktop to $HOME/Desktop.
mkdir -p "$work/home"
export HOME="$work/home"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml="
unset QT_QPA_PLATFORM
wine wineboot -i >/dev/null 2>&1
wineserver -w

if command -v Xvfb >/dev/null && command -v xwininfo >/dev/null; then
    display=:$((90 + $$ % 100))
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    sleep 1
    export DISPLAY=$display
else
    export QT_QPA_PLATFORM=offscreen
fi

fail() { echo "FAIL: $*"; exit 1; }
drive_c="$WINEPREFIX/drive_c"
cp "$setup" "$work/setup.exe"
setup_win="Z:$(printf '%s' "$work/setup.exe" | tr / '\\')"
folder_name="Vestrel OTA 测试 100%"

for mode in AllUsers CurrentUser; do
    echo "== /$mode"
    target="$drive_c/$folder_name"
    # /D= must come unquoted, as typed in cmd: Wine would quote an argument with spaces.
    wine cmd /c "$setup_win /S /$mode /D=C:\\$folder_name"
    wineserver -w
    for f in vestrel-ota.exe vestrel-ota-cli.exe uninstall.exe Qt5Core.dll Qt5Widgets.dll Qt5SerialPort.dll \
             libzip.dll zlib1.dll libstdc++-6.dll libwinpthread-1.dll platforms/qwindows.dll \
             styles/qwindowsvistastyle.dll res/image/logo.ico "res/file/vestrel 2.4g ota tool user's guide.pdf" \
             sqlite3.dll libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll licenses/libpq/COPYRIGHT \
             licenses/openssl/LICENSE.txt; do
        [ -f "$target/$f" ] || fail "$f not installed"
    done
    # A simulated upgrade through a COM port, as a technician runs it.
    if [ -n "$dongle_sim" ] && [ "$mode" = AllUsers ]; then
        "$dongle_sim" --ids 9 >"$work/sim.out" 2>"$work/sim.err" &
        sim_pid=$!
        port=
        while [ -z "$port" ]; do
            kill -0 "$sim_pid" 2>/dev/null || fail "vestrel-dongle-sim did not start: $(cat "$work/sim.err")"
            sleep 0.1
            port=$(head -n 1 "$work/sim.out")
        done
        head -c 5000 /dev/urandom >"$work/image.bin"
        wine "$target/vestrel-ota-cli.exe" upgrade --port "$port" --image "Z:$work/image.bin" --json \
            >"$work/upgrade.log" 2>&1 || fail "the installed command line's upgrade failed: $(cat "$work/upgrade.log")"
        grep -qF '"status":"success","result":"success","reason":"none","exit_code":0,"devices":[9]' "$work/upgrade.log" ||
            fail "no successful upgrade of device 9: $(cat "$work/upgrade.log")"
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
        echo "upgrade through a COM port passed"
    fi
    # The records' DLLs load from the program's folder alone.
    wine "$target/vestrel-ota-cli.exe" history --summary >"$work/history.log" 2>&1 ||
        fail "vestrel-ota-cli history did not run: $(cat "$work/history.log")"
    # The records file is the user's, kept by an uninstall like settings and
    # logs: this test made it, so it removes it.
    records=$(find "$drive_c/users" -type d -path '*/AppData/Local/vestrel-ota' | head -n 1)
    [ -n "$records" ] || fail "the installed program keeps no records folder in AppData/Local"
    rm -rf "$records"
    links=$(find -L "$drive_c" -name 'Vestrel 2.4G OTA.lnk' | wc -l)
    [ "$links" -ge 2 ] || fail "start menu and desktop shortcuts missing ($links found)"

    # Started as Explorer would start it, away from the build's DLLs.
    run=$work/run; mkdir -p "$run"
    (cd "$run" && exec "$wine_run" "$target/vestrel-ota.exe") >"$work/program.log" 2>&1 &
    program=$!
    shown=no
    for _ in $(seq 1 60); do
        if [ -n "$xvfb_pid" ]; then
            xwininfo -root -tree 2>/dev/null | grep -q 'Vestrel' && { shown=yes; break; }
        else
            sleep 5; kill -0 "$program" 2>/dev/null && shown=yes; break
        fi
        kill -0 "$program" 2>/dev/null || break
        sleep 1
    done
    wineserver -k || true
    wait "$program" 2>/dev/null || true
    [ "$shown" = yes ] || { cat "$work/program.log"; fail "the installed program did not show its main window"; }
    echo "main window shown"

    wine "$target/uninstall.exe" /S "/$mode"
    wineserver -w
    [ ! -e "$target" ] || { find "$target"; fail "files left after uninstalling"; }
    # The upgrade records the runs wrote are the user's data: an uninstaller keeps them.
    left=$(find -L "$drive_c" -name '*Vestrel*' -o -name 'vestrel*' | grep -v "$run" \
        | grep -v '/AppData/Local/vestrel-ota$' || true)
    [ -z "$left" ] || fail "left after uninstalling: $left"
    grep -q 'VestrelOta' "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" && fail "uninstall entry left in the registry"
    echo "uninstalled, nothing left"
done
echo "installer test passed"
