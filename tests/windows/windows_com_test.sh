#!/bin/sh
# Drives a Windows program of the build on a COM port whose far end is the
# build machine's simulated dongle (vestrel-dongle-sim on a pseudo-terminal);
# wine-run.sh hands the pseudo-terminal to the program as a COM port that it
# lists and opens like a real one.
#   windows_com_test.sh WINE_RUN DONGLE_SIM program TEST_PROGRAM   its own tests, device 5 answering
#   windows_com_test.sh WINE_RUN DONGLE_SIM cli VESTREL_OTA_CLI    the command line's cases
#   windows_com_test.sh WINE_RUN DONGLE_SIM station VESTREL_OTA_CLI the station on two COM ports
#   windows_com_test.sh WINE_RUN DONGLE_SIM panel TEST_PROGRAM     its own tests, three dongles
set -u
wine_run=$1
sim=$2
mode=$3
program=$4
work=$(mktemp -d)
sim_pid=
port=
code=
failures=0

stop_sim() {
    [ -n "$sim_pid" ] || return 0
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    sim_pid=
}
cleanup() {
    stop_sim
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Starts the simulated dongle with the options given; sets port to its
# terminal (the first one when it serves several: ports lists them all).
start_sim() {
    stop_sim
    port=
    # The last run's files go first: the new run's redirections happen in
    # the background, and its ready line must not be read from the old one.
    rm -f "$work/sim.out" "$work/sim.err"
    "$sim" "$@" >"$work/sim.out" 2>"$work/sim.err" &
    sim_pid=$!
    # The paths are printed together, before the ready line on stderr.
    while ! grep -q ready "$work/sim.err" 2>/dev/null; do
        kill -0 "$sim_pid" 2>/dev/null || { echo "vestrel-dongle-sim did not start: $(cat "$work/sim.err")"; exit 1; }
        sleep 0.1
    done
    port=$(head -n 1 "$work/sim.out")
    ports=$(cat "$work/sim.out")
}

# The prefix wine-run.sh runs in: its processes are found by it.
prefix=${WINEPREFIX:-$(sed -n 's/^: "${WINEPREFIX:=\(.*\)}"$/\1/p' "$wine_run")}

# Wine's own server now and then crashes (it says "wineserver crashed" on
# the stderr it was started with; seen in about one run in fifteen of the
# station panel's tests). The program then waits for it for ever, and what
# the server had started keeps running. A fault of the emulator, not of
# the program: everything of the prefix is killed and the case is run once
# more, and the second run must pass on its own.
server_crashed() {
    grep -q "wineserver crashed" "$work/err" 2>/dev/null
}
kill_prefix() {
    for proc in /proc/[0-9]*; do
        { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && kill -9 "${proc#/proc/}" 2>/dev/null
    done
}

# run_wine ARGS...: the program under Wine with those arguments, its output
# in $work/out and $work/err; sets code. Ends early when the server crashed,
# and after $wine_bound seconds when that is set (code 124, as timeout's).
wine_bound=
run_wine() {
    # A server of the last run may linger for a few seconds: this run starts
    # its own, whose stderr is this run's.
    "$wine_run" wineserver -k >/dev/null 2>&1
    rm -f "$work/out" "$work/err"
    "$wine_run" "$program" "$@" >"$work/out" 2>"$work/err" &
    wine_pid=$!
    started=$(date +%s)
    timed_out=
    while kill -0 "$wine_pid" 2>/dev/null; do
        if server_crashed; then
            kill_prefix
            break
        fi
        if [ -n "$wine_bound" ] && [ $(($(date +%s) - started)) -ge "$wine_bound" ]; then
            timed_out=1
            kill_prefix
            break
        fi
        sleep 0.2
    done
    wait "$wine_pid"
    code=$?
    [ -z "$timed_out" ] || code=124
}

# note_rerun NAME: says why the case runs once more, and clears the prefix.
note_rerun() {
    if server_crashed; then
        echo "note $1: Wine's server crashed during the run; once more"
        kill_prefix
    else
        echo "note $1: Wine ended the program with $code after it printed exit code $said; once more"
    fi
}

if [ "$mode" = program ]; then
    start_sim --ids 5
    "$wine_run" "$program" "$port"
    exit $?
fi

if [ "$mode" = panel ]; then
    for try in 1 2; do
        # Three dongles behind three COM ports, each answering with device
        # 5; their replies a little late, so that a test can act mid-transfer.
        start_sim --dongles 3 --ids 5 --delay-ms 5
        # shellcheck disable=SC2086 # one port per word
        run_wine $ports
        cat "$work/out" "$work/err"
        server_crashed && [ "$try" -eq 1 ] || break
        note_rerun panel
    done
    server_crashed && echo "FAIL panel: Wine's server crashed again"
    exit "$code"
fi

image="$work/image.bin"
head -c 6000 /dev/urandom >"$image"
image_arg="Z:$image"

# run_cli ARGS...: the program against the current dongle; an argument
# @PORT@ stands for its terminal.
run_cli() {
    count=$#
    index=0
    while [ "$index" -lt "$count" ]; do
        arg=$1
        shift
        [ "$arg" = @PORT@ ] && arg=$port
        set -- "$@" "$arg"
        index=$((index + 1))
    done
    run_wine "$@"
}

# The exit code the program itself printed in its last result line.
said_code() {
    sed -n 's/.*"type":"\(station_\)\{0,1\}result".*"exit_code":\([0-9]*\).*/\2/p' "$work/out" | tail -n 1
}

# Wine now and then ends a program with status 0, or dies itself (128 and
# up), after the program printed its result with another exit code: seen
# in about one run in twenty under load, after the program's own end.
# Such a run is a fault of the emulator, not of the program; it is run once
# more, and the second run must pass on its own. So is a crash of Wine's
# server.
wine_lost_code() {
    server_crashed && return 0
    said=$(said_code)
    [ -n "$said" ] && [ "$said" != "$code" ] && { [ "$code" -eq 0 ] || [ "$code" -ge 128 ]; }
}

# expect NAME EXIT_CODE [TEXT]: the last run ended with EXIT_CODE and printed TEXT.
expect() {
    if [ "$code" -ne "$2" ]; then
        echo "FAIL $1: exit code $code, expected $2"
        cat "$work/out" "$work/err"
        failures=$((failures + 1))
    elif [ $# -gt 2 ] && ! grep -qF -- "$3" "$work/out"; then
        echo "FAIL $1: no '$3' in the output"
        cat "$work/out" "$work/err"
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

# cli_case NAME EXIT_CODE TEXT SIM_OPTIONS... -- CLI_ARGS...: a fresh
# simulated dongle with those options, the command line against it.
cli_case() {
    name=$1
    want=$2
    text=$3
    shift 3
    sim_options=
    while [ "$1" != -- ]; do
        sim_options="$sim_options $1"
        shift
    done
    shift
    for try in 1 2; do
        # shellcheck disable=SC2086 # one option or value per word
        start_sim $sim_options
        run_cli "$@"
        wine_lost_code && [ "$try" -eq 1 ] || break
        note_rerun "$name"
    done
    expect "$name" "$want" "$text"
}

if [ "$mode" = station ]; then
    # Two dongles at once, continuous: units come and go before each, and
    # every one is upgraded once through its own COM port.
    for try in 1 2; do
        start_sim --dongles 2 --schedule 1=11,12 --schedule 2=21 --stay-ms 300 --gap-ms 100
        slots=
        for p in $ports; do slots="$slots --slot $p"; done
        # Bounded, so that a hang shows what the station printed until then.
        wine_bound=150
        # shellcheck disable=SC2086 # one --slot and one port per word
        run_wine station --image "$image_arg" $slots --freq-plan 2402,2480 \
            --continuous --units 3 --scan-timeout 0.3 --json
        wine_bound=
        wine_lost_code && [ "$try" -eq 1 ] || break
        note_rerun station-continuous
    done
    expect station-continuous 0 '"passed":3,"failed":0'
    for id in 11 12 21; do
        n=$(grep '"type":"unit"' "$work/out" | grep -c "\"device_id\":$id[,}]")
        [ "$n" -eq 1 ] || { echo "FAIL station-continuous: device $id upgraded $n times"; failures=$((failures + 1)); }
    done
    [ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
    echo "all cases passed"
    exit 0
fi

cli_case single 0 '"status":"success","result":"success","reason":"none","exit_code":0,"devices":[7],"device_outcomes":[{"id":7,"outcome":"verified","order":1}]' \
    --ids 7 -- upgrade --port @PORT@ --image "$image_arg" --json

cli_case multi 0 '"exit_code":0' \
    --ids 1,2,3 -- upgrade --port @PORT@ --image "$image_arg" --mode multi --expect 3 --scan-timeout 3 --json

cli_case resend 0 '"text":"Resend: 1"' \
    --drop 3 -- upgrade --port @PORT@ --image "$image_arg" --json

# Fewer devices answer than the run expects: a failure before any upgrade.
cli_case wrong-devices 1 '"exit_code":1' \
    --ids 1,2 -- upgrade --port @PORT@ --image "$image_arg" --mode multi --expect 3 --scan-timeout 2 --json

# Packet 3 never arrives, through all resend passes.
cli_case lost-packet 1 '"exit_code":1' \
    --drop 3:4 -- upgrade --port @PORT@ --image "$image_arg" --json

# The dongle goes away in the middle of the transfer: a lost port.
head -c 60000 /dev/urandom >"$image"
for try in 1 2; do
    start_sim --delay-ms 20
    "$wine_run" "$program" upgrade --port "$port" --image "$image_arg" --json >"$work/out" 2>"$work/err" &
    cli_pid=$!
    while ! grep -q '"type":"progress","stage":"start_up"' "$work/out" 2>/dev/null; do
        kill -0 "$cli_pid" 2>/dev/null || break
        sleep 0.1
    done
    stop_sim
    wait "$cli_pid"
    code=$?
    wine_lost_code && [ "$try" -eq 1 ] || break
    note_rerun hang-up
done
expect hang-up 4 '"status":"port_error"'

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
