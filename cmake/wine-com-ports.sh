#!/bin/sh
# Last part of wine-run.sh, inside the Wine root: runs Wine with the
# pseudo-terminal shim preloaded. Every argument that is a pseudo-terminal
# (/dev/pts/N, the host's, mounted here) becomes a COM port of the prefix as
# a real one is: a dosdevices link, and an entry of the serial device map the
# program lists ports from (and of Wine's own port table, which rebuilds
# that map if the Wine server starts again). Numbers from COM10 on, so that
# the device form a Windows program needs above COM9 is used every time.
# The ports go again when the program ends; its exit code is passed on.
#   wine-com-ports.sh WORKDIR PROGRAM [ARGS...]
set -u
# The root shows the checkout and /tmp; another folder is not there.
cd "$1" 2>/dev/null || { echo "wine-run.sh: $1 is not seen by Wine; running in /" >&2; cd /; }
shift
wine=/usr/lib/wine/wine64
if [ "${1:-}" = wineserver ]; then
    shift
    exec /usr/lib/wine/wineserver "$@"
fi
export LD_PRELOAD="${VESTREL_WINE_PTY_SHIM:-}"

dosdevices=$WINEPREFIX/dosdevices
first_com=10
last_com=255
linked=""
com=""
reg_file=""

# Links the next free COM number to the pseudo-terminal $1; sets com.
link_port() {
    number=$first_com
    while [ "$number" -le "$last_com" ]; do
        # ln fails when the link exists: two runs never take one number.
        if ln -s "$1" "$dosdevices/com$number" 2>/dev/null; then
            linked="$linked $number"
            com=COM$number
            return 0
        fi
        number=$((number + 1))
    done
    echo "wine-run.sh: no free COM number for $1" >&2
    exit 125
}

registry() {
    # $1: add or delete
    [ -n "$linked" ] || return 0
    reg_file=$(mktemp /tmp/vestrel-com-XXXXXX.reg)
    {
        echo 'REGEDIT4'
        echo
        echo '[HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM]'
        for number in $linked; do
            # printf: this shell's echo would take the backslashes as escapes.
            if [ "$1" = add ]; then
                printf '"\\\\Device\\\\Serial%d"="COM%d"\n' $((number - 1)) "$number"
            else
                printf '"\\\\Device\\\\Serial%d"=-\n' $((number - 1))
            fi
        done
        echo
        echo '[HKEY_LOCAL_MACHINE\Software\Wine\Ports]'
        for number in $linked; do
            if [ "$1" = add ]; then
                echo "\"COM$number\"=\"$(readlink "$dosdevices/com$number")\""
            else
                echo "\"COM$number\"=-"
            fi
        done
    } >"$reg_file"
    # Its stderr is kept: the Wine server it starts reports a crash there.
    "$wine" regedit /S "$reg_file" >/dev/null
    rm -f "$reg_file"
}

count=$#
index=0
while [ "$index" -lt "$count" ]; do
    arg=$1
    shift
    case $arg in
    /dev/pts/[0-9]*)
        if [ -c "$arg" ]; then
            link_port "$arg"
            arg=$com
        fi
        ;;
    esac
    set -- "$@" "$arg"
    index=$((index + 1))
done

if [ -z "$linked" ]; then
    exec "$wine" "$@"
fi
cleanup() {
    registry delete
    for number in $linked; do
        rm -f "$dosdevices/com$number"
    done
}
trap 'kill "$program" 2>/dev/null; wait "$program"; cleanup; exit 143' TERM INT
registry add
"$wine" "$@" &
program=$!
wait "$program"
status=$?
cleanup
exit "$status"
