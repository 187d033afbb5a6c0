#!/usr/bin/env bash
# Takes a screenshot of the Windows program's confirmation box, run under Wine
# on a virtual display, and saves it as docs/confirmation-box.png (or the
# file given).
#
#   scripts/screenshot-windows.sh [OUTPUT.png]
#
# Needs the Windows build (cmake --preset win32 && cmake --build --preset
# win32). Where this system cannot run 32-bit Wine, the x86-64 build of the
# same program (preset win64-tests) stands in for it; its boxes are the same.
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-docs/confirmation-box.png}")

# Wine draws the title bar's close button with a glyph of its Marlett font
# ("r" is the glyph's letter), read through FreeType. Debian's fonts-wine
# ships the font, but Wine 8 looks for it only among the prefix's own fonts:
# it is copied there below.
marlett=/usr/share/wine/fonts/marlett.ttf
if [[ ! -f "$marlett" ]] || ! ldconfig -p | grep -q 'libfreetype\.so\.6 '; then
    bash scripts/setup.sh windows
fi

program=build/win32/DrovikIniUpdater.exe prefix=build/win32/wineprefix loader=wine
if ! wine --version >/dev/null 2>&1 || ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "32-bit Wine cannot run here; using the x86-64 build of the program."
    program=build/win32/x64/DrovikIniUpdater.exe prefix=build/win32/x64/wineprefix loader=/usr/lib/wine/wine64
fi
[[ -f "$program" ]] || { echo "Build the program first: $program is missing." >&2; exit 1; }
wine_run=("$PWD/tests/windows/wine_run.sh" "$PWD/$prefix" "$loader")
"${wine_run[@]}" --prepare
fonts="$prefix/drive_c/windows/Fonts"
[[ -f "$fonts/marlett.ttf" ]] || { mkdir -p "$fonts" && cp "$marlett" "$fonts/"; }

scratch=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
    WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$scratch/display")"
WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true  # a desktop on another display must go

# The program beside a 0.12 file, in Wine's own desktop window, which draws
# the boxes with their title bar.
cp "$program" "$scratch/DrovikIniUpdater.exe"
cp tests/fixtures/end_to_end/realistic-0.12.ini "$scratch/Drovik.ini"
(cd "$scratch" && WINEDEBUG=+msgbox exec "${wine_run[@]}" explorer /desktop=Drovik,440x200 \
    "$scratch/DrovikIniUpdater.exe" >"$scratch/wine.log" 2>&1) &
program_pid=$!

# Waits until the box's light grey covers part of the screen.
for _ in $(seq 1 300); do
    if import -window root "$scratch/screen.png" 2>/dev/null; then
        grey=$(convert "$scratch/screen.png" -fuzz 2% -fill white -opaque "#F0F0F0" -fill black +opaque white \
            -format '%[fx:mean*1000]' info:)
        ((${grey%.*} > 30)) && break
    fi
    sleep 0.2
done
sleep 1  # let the box finish drawing
mkdir -p "$(dirname "$output")"
import -window root "$scratch/screen.png"
convert "$scratch/screen.png" -trim +repage "$output"
echo "saved $output"
