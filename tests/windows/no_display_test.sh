#!/usr/bin/env bash
# DrovikIniUpdater.exe where no box can be shown: under Wine with no display,
# MessageBoxW fails and answers 0. Nobody agreed to the conversion, so
# nothing may change: the confirmation's failure counts as Cancel, the
# "Cancelled!" box is attempted, and Drovik.ini and the folder stay as they
# were. The same run shows, from Wine's relay trace, that the program limits
# the search for DLLs to the system folder before its first box: the boxes
# load interface DLLs by name, and the program's folder may be Downloads.
#
#   no_display_test.sh PROGRAM.exe WINEPREFIX LOADER FIXTURES_DIR
#
# Exits with 77 (skipped) where Wine cannot run the program at all.
set -euo pipefail

program=$(realpath "$1")
prefix=$(realpath -m "$2")
loader=$3
fixtures=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
wine_run=("$here/wine_run.sh" "$prefix" "$loader")
old_layout="$fixtures/end_to_end/realistic-0.12.ini"

"${wine_run[@]}" --prepare
# The relay trace tells these calls, with their arguments and results, and
# no others. The DLL functions are named without their module, which Wine
# spells as the DLL's export table does (KERNEL32).
relayed="user32.MessageBoxW;SetDefaultDllDirectories;SetDllDirectoryW"
"${wine_run[@]}" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$relayed" /f >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drovik-no-display.XXXXXX")
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
# A server still up from other tests may have its desktop on a display.
WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

folder="$scratch/Drovik"
mkdir -p "$folder"
cp "$old_layout" "$folder/Drovik.ini"
cp "$program" "$folder/DrovikIniUpdater.exe"
status=0
(cd "$folder" && unset DISPLAY WAYLAND_DISPLAY && WINEDEBUG=+relay exec timeout 600 "${wine_run[@]}" \
    "$folder/DrovikIniUpdater.exe" >"$scratch/run.log" 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "exit status $status"

# Every relayed call and return, in order.
mapfile -t calls < <(grep -E '(Call|Ret ) [A-Za-z0-9_]+\.(MessageBoxW|SetDefaultDllDirectories|SetDllDirectoryW)\(' \
    "$scratch/run.log" || true)
printf '  %s\n' "${calls[@]}"

# The search is limited first: SetDefaultDllDirectories with
# LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800), succeeding, before any box.
first_box=-1 limited=-1
for i in "${!calls[@]}"; do
    line=${calls[i]}
    if ((limited < 0 && i > 0)) && [[ "$line" =~ Ret\ +[A-Za-z0-9_]+\.SetDefaultDllDirectories\(\)\ retval=0*1\  ]] &&
        [[ "${calls[i - 1]}" =~ Call\ [A-Za-z0-9_]+\.SetDefaultDllDirectories\(0*800\) ]]; then
        limited=$i
    fi
    if ((first_box < 0)) && [[ "$line" == *"Call user32.MessageBoxW("* ]]; then first_box=$i; fi
done
((limited >= 0)) || fail "no successful SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)"
((first_box >= 0)) || fail "no MessageBoxW at all"
((limited < first_box)) || fail "the DLL search was limited only after the first box"

# Two boxes attempted, the confirmation and then "Cancelled!", each failing.
mapfile -t boxes < <(printf '%s\n' "${calls[@]}" | grep -F 'Call user32.MessageBoxW(' || true)
mapfile -t answers < <(printf '%s\n' "${calls[@]}" | sed -nE 's/.*Ret  user32\.MessageBoxW\(\) retval=([0-9a-f]+).*/\1/p')
((${#boxes[@]} == 2)) || fail "${#boxes[@]} boxes attempted, not 2"
[[ "${boxes[0]:-}" == *'L"Update Drovik ini version from v0.12 to v0.13\n"'* ]] || fail "the first box is not the confirmation"
[[ "${boxes[1]:-}" == *'L"Cancelled!\n"'* ]] || fail "the second box is not \"Cancelled!\""
# A box that could not be made answers 0, or -1 from the dialogue it is
# built on; a button's number would mean that it was shown after all.
((${#answers[@]} == ${#boxes[@]})) || fail "${#answers[@]} boxes returned, of ${#boxes[@]}"
for answer in "${answers[@]}"; do
    [[ "$answer" =~ ^(0+|f{8}|f{16})$ ]] || fail "a box answered $answer: it was shown after all"
done

cmp -s "$folder/Drovik.ini" "$old_layout" || fail "Drovik.ini changed"
[[ ! -e "$folder/Drovik.ini.v012" ]] || fail "a backup was taken"
leftovers=$(find "$folder" -mindepth 1 ! -name Drovik.ini ! -name DrovikIniUpdater.exe -printf '%f ')
[[ -z "$leftovers" ]] || fail "left behind: $leftovers"

if ((failures > 0)); then
    echo "Wine's output:"
    tail -n 40 "$scratch/run.log" | sed 's/^/    /'
    exit 1
fi
echo "no box could be shown: nothing changed, and the DLL search was limited before the first box"
