#!/usr/bin/env bash
# Runs a Windows program under Wine, in the tests' own Wine prefix, never the
# user's. Used by CTest as the emulator of the Windows build.
#
#   wine_run.sh PREFIX LOADER PROGRAM [ARGUMENTS...]   run a program, exit with its status
#   wine_run.sh PREFIX LOADER --prepare                create the prefix, keep Wine's server up
#   wine_run.sh PREFIX LOADER --shutdown               stop Wine's server of the prefix
#
# A start that fails before the program runs is tried again: Wine sometimes
# cannot place its fixed pages in the new process's randomised address space
# ("failed to map the shared user data") and exits before any of the
# program's code has run, so that running it again changes nothing on disk.
# Each such start is said on standard error; a failure of the program itself
# is never retried. WINE_RUN_START_ATTEMPTS (4) bounds the starts, and a test
# that must kill the program itself names a file in WINE_RUN_PID_FILE, where
# the process of the current start is written.
#
# LOADER is "wine" for 32-bit programs or /usr/lib/wine/wine64 for x86-64
# ones. Exits with 77 (a skipped test) when this system cannot run Wine
# programs of that kind at all: a kernel built without 32-bit support runs no
# 32-bit Linux program, and so no 32-bit Wine.
set -euo pipefail

prefix=$(realpath -m "$1")
loader=$2
shift 2

export WINEPREFIX="$prefix"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers
export WINEDEBUG="${WINEDEBUG:--all}"
# A start that fails is told by Wine's error class of its memory channel,
# which a trace turned off otherwise keeps quiet.
[[ "$WINEDEBUG" == *virtual* ]] || WINEDEBUG="$WINEDEBUG,err+virtual"
if [[ "$loader" == */wine64 ]]; then
    export WINEARCH=win64 WINELOADER="$loader"
else
    export WINEARCH=win32
fi

if ! "$loader" --version >/dev/null 2>&1; then
    if [[ "$loader" != */wine64 && -e /usr/lib/wine/wine ]]; then
        echo "SKIPPED: this system cannot run 32-bit Wine (its kernel runs no 32-bit programs);" \
             "the win64-tests preset runs these tests with 64-bit Wine." >&2
    else
        echo "SKIPPED: Wine ($loader) cannot run here; install it with scripts/setup.sh windows." >&2
    fi
    exit 77
fi

# What Wine prints, on a line of its own, when it gave up on a process before
# the program's first instruction: the address space could not be laid out.
# A program's own output that merely quotes these words is not taken for it.
failed_start='^([0-9a-f]+:)?err:virtual:[a-z_]+ wine: failed to map the shared user data'
start_attempts=${WINE_RUN_START_ATTEMPTS:-4}

# Runs the loader with ARGUMENTS, its output in OUTPUT, as many times as
# starts fail; sets status to the last start's exit status.
#   run_until_started OUTPUT ARGUMENTS...
run_until_started() {
    local output=$1 attempt
    shift
    for ((attempt = 1; ; attempt++)); do
        status=0
        "$loader" "$@" >"$output" 2>&1 </dev/null &
        local started=$!
        [[ -z "${WINE_RUN_PID_FILE:-}" ]] || echo "$started" >"$WINE_RUN_PID_FILE"
        wait "$started" || status=$?
        if ((status == 0 || attempt >= start_attempts)) || ! grep -Eq "$failed_start" "$output"; then
            return 0
        fi
        echo "wine_run.sh: Wine failed to start $1 before it ran ($(grep -Em1 "$failed_start" "$output"));" \
             "starting it again (start $((attempt + 1)) of $start_attempts)" >&2
    done
}

# Creates the prefix once; concurrent tests wait for the first to finish.
prepare_prefix() {
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [[ ! -f "$prefix/system.reg" ]]; then
            rm -rf "$prefix"
            local boot_output
            boot_output=$(mktemp "${TMPDIR:-/tmp}/wine-boot.XXXXXX")
            run_until_started "$boot_output" wineboot -i || true
            rm -f "$boot_output"
            wineserver -w
            [[ -f "$prefix/system.reg" ]] || { echo "could not create the Wine prefix $prefix" >&2; exit 1; }
        fi
    ) 9>"$prefix.lock"
}

case "${1:-}" in
    --prepare)
        prepare_prefix
        # A server that stays up spares each test Wine's start-up.
        wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be up already
        exit 0 ;;
    --shutdown)
        wineserver -k 2>/dev/null || true
        exit 0 ;;
esac

prepare_prefix
# Wine starts its own service processes, which live on after the program and
# would keep a pipe that they inherit open, so that whoever reads the output
# would wait for them: the output goes through a file instead.
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$output"' EXIT
run_until_started "$output" "$@"
cat "$output"
exit "$status"
