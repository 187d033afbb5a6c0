#!/usr/bin/env bash
# Runs a Windows program under Wine, in the tests' own Wine prefix, never the
# user's. Used by CTest as the emulator of the Windows build.
#
#   wine_run.sh PREFIX LOADER PROGRAM [ARGUMENTS...]   run a program, exit with its status
#   wine_run.sh PREFIX LOADER --prepare                create the prefix, keep Wine's server up
#   wine_run.sh PREFIX LOADER --shutdown               stop Wine's server of the prefix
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

# Creates the prefix once; concurrent tests wait for the first to finish.
prepare_prefix() {
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [[ ! -f "$prefix/system.reg" ]]; then
            rm -rf "$prefix"
            "$loader" wineboot -i >/dev/null 2>&1 || true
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
status=0
"$loader" "$@" >"$output" 2>&1 </dev/null || status=$?
cat "$output"
rm -f "$output"
exit "$status"
