#!/usr/bin/env bash
# DrovikIniUpdater.exe /quiet, as an installer or a script starts it: no box
# at all (Wine's relay trace shows no call of MessageBoxW), the outcome told
# by the exit status (0 converted, 1 cannot update, 2 already updated, 3 no
# Drovik.ini in the current folder) and, as the box would have said it, on
# the standard output it was given, in UTF-8 with CRLF line ends. Other
# arguments are ignored. No display is given: a box could not wait for
# anyone.
#
#   quiet_test.sh PROGRAM.exe WINEPREFIX LOADER FIXTURES_DIR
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
new_layout="$fixtures/end_to_end/realistic-0.13.ini"
damaged_file="$fixtures/end_to_end/damaged-count.ini"

"${wine_run[@]}" --prepare
"${wine_run[@]}" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxW /f >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drovik-quiet.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

# run_quiet NAME CURRENT_DIR PROGRAM_DIR EXPECTED_STATUS EXPECTED_OUTPUT ARGUMENTS...
# EXPECTED_OUTPUT is printf's format of the whole output; one ending in
# "%s" takes one more line of any text there (a reason).
run_quiet() {
    local name=$1 current=$2 program_dir=$3 expected_status=$4 expected=$5
    shift 5
    echo "-- $name: DrovikIniUpdater.exe $*"
    cp "$program" "$program_dir/DrovikIniUpdater.exe"
    local status=0 started=$SECONDS
    (cd "$current" && unset DISPLAY WAYLAND_DISPLAY && WINEDEBUG=+relay exec timeout 600 "${wine_run[@]}" \
        "$program_dir/DrovikIniUpdater.exe" "$@" >"$scratch/$name.log" 2>"$scratch/$name.err") || status=$?
    echo "  ran for $((SECONDS - started)) s"
    ((status == expected_status)) || fail "exit status $status, not $expected_status"
    # The launcher merges what Wine says with the output; its own lines (the
    # relay trace among them) start with a thread number.
    grep -vE '^[0-9a-f]{4}:' "$scratch/$name.log" >"$scratch/$name.out" || true
    if grep -qF 'user32.MessageBoxW(' "$scratch/$name.log"; then fail "a box was shown:"; grep -F 'MessageBoxW(' "$scratch/$name.log"; fi
    local output
    output=$(od -An -c "$scratch/$name.out" | tr -s ' ')
    if [[ "$expected" == *%s ]]; then
        local reason
        reason=$(sed -n 2p "$scratch/$name.out")
        [[ "$reason" == ?*$'\r' && $(wc -l <"$scratch/$name.out") -eq 2 ]] || fail "not one line of reason: $output"
        expected=${expected%%%s}
        cmp -s <(head -n1 "$scratch/$name.out") <(printf "$expected" | head -n1) || fail "output: $output"
    else
        cmp -s "$scratch/$name.out" <(printf "$expected") || fail "output: $output"
    fi
}
same_file() {  # same_file ACTUAL EXPECTED WHAT
    if [[ ! -f "$1" ]]; then fail "$3: missing"; elif ! cmp -s "$1" "$2"; then fail "$3: differs from $(basename "$2")"; fi
}
absent_file() { [[ ! -e "$1" ]] || fail "$2: should not exist"; }

folder="$scratch/convert"
mkdir -p "$folder"
cp "$old_layout" "$folder/Drovik.ini"
run_quiet convert "$folder" "$folder" 0 'Update complete!\r\nBackup obsolete INI to Drovik.ini.v012\r\n' /quiet
same_file "$folder/Drovik.ini" "$new_layout" "the converted Drovik.ini"
same_file "$folder/Drovik.ini.v012" "$old_layout" "the backup"

run_quiet second-run "$folder" "$folder" 2 'Drovik.ini already updated!\r\n' --QUIET 'C:\ignored.ini'
same_file "$folder/Drovik.ini" "$new_layout" "Drovik.ini after the second run"
same_file "$folder/Drovik.ini.v012" "$old_layout" "the backup after the second run"

folder="$scratch/damaged"
mkdir -p "$folder"
cp "$damaged_file" "$folder/Drovik.ini"
run_quiet damaged "$folder" "$folder" 1 'Cannot update Drovik.ini!\r\n%s' /Quiet
same_file "$folder/Drovik.ini" "$damaged_file" "the damaged Drovik.ini"
absent_file "$folder/Drovik.ini.v012" "the backup"

current="$scratch/missing/current"
program_dir="$scratch/missing/program"
mkdir -p "$current" "$program_dir"
cp "$old_layout" "$program_dir/Drovik.ini"
run_quiet missing "$current" "$program_dir" 3 'Cannot found Drovik.ini in current directory!\r\n' /quiet
same_file "$program_dir/Drovik.ini" "$old_layout" "Drovik.ini beside the program"
absent_file "$current/Drovik.ini.v012" "a backup in the current directory"
absent_file "$program_dir/Drovik.ini.v012" "a backup beside the program"

echo "$failures checks failed"
((failures == 0))
