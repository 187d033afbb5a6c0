# Sourced by the Wine tests that show message boxes: a display of their own
# and a Wine server whose desktop is on it.
#   start_wine_display <scratch folder> <prefix> <wine_run command...>
# sets DISPLAY and xvfb_pid; stop_wine_display <prefix> ends both.

start_wine_display() {
    local scratch=$1 prefix=$2
    shift 2
    # Xvfb picks a free display number and writes it down.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
    [[ -s "$scratch/display" ]] || { echo "Xvfb did not start"; return 1; }
    export DISPLAY=":$(head -n1 "$scratch/display")"
    # A server that still runs from other tests has its desktop on no
    # display: it goes, and is gone, before the first run starts a new one.
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
    # Wine's start-up, once, before any run is timed.
    "$@" wineboot >/dev/null 2>&1 || true
}

# The server and its desktop go too, so that later tests do not find a
# desktop tied to this display.
stop_wine_display() {
    [[ -n "${xvfb_pid:-}" ]] && kill "$xvfb_pid" 2>/dev/null || true
    WINEPREFIX="$1" wineserver -k 2>/dev/null || true
}
