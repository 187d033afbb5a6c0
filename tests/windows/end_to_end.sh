#!/usr/bin/env bash
# DrovikIniUpdater.exe as a user meets it: run under Wine on a virtual display
# of its own, its real message boxes answered by key presses (Return for OK,
# Escape for Cancel), every box checked as Wine's relay trace of
# user32.MessageBoxW shows the call (owner, text, caption, style, and how many
# boxes), and the files checked byte for byte against the same expected files
# whichever build, 32-bit or x86-64, ran them.
#
#   end_to_end.sh PROGRAM.exe WINEPREFIX LOADER FIXTURES_DIR
#
# Exits with 77 (skipped) where Wine cannot run the program at all.
set -euo pipefail

program=$(realpath "$1")
prefix=$(realpath -m "$2")
loader=$3
fixtures=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
wine_run=("$here/wine_run.sh" "$prefix" "$loader")

caption="Drovik Ini updater"
confirm_text='Update Drovik ini version from v0.12 to v0.13\n'
cancelled_text='Cancelled!\n'
not_found_text='Cannot found Drovik.ini in current directory!\n'
already_text='Drovik.ini already updated!\n'
completed_text='Update complete!\nBackup obsolete INI to Drovik.ini.v012\n'
# Followed by one line that names the file and says why.
failed_text='Cannot update Drovik.ini!\n'
# The styles: OK and Cancel with a question mark, then OK alone with no icon,
# a stop sign, an exclamation mark or an information sign.
confirm_style=0x21 cancelled_style=0x00 error_style=0x10 already_style=0x30 completed_style=0x40
old_layout="$fixtures/end_to_end/realistic-0.12.ini"
new_layout="$fixtures/end_to_end/realistic-0.13.ini"
other_file="$fixtures/ini/crlf.ini"
damaged_file="$fixtures/end_to_end/damaged-count.ini"

# Skips here, as every Wine test does, when Wine cannot run the program.
"${wine_run[@]}" --prepare
# Wine's relay trace, when asked for, tells every call of MessageBoxW with its
# arguments, and no other call.
"${wine_run[@]}" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d user32.MessageBoxW /f >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drovik-end-to-end.XXXXXX")
source "$here/wine_display.sh"
program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
    stop_wine_display "$prefix"
    rm -rf "$scratch"
}
trap cleanup EXIT
start_wine_display "$scratch" "$prefix" "${wine_run[@]}" || exit 1

failures=0
passes=0
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

# How long a box may take to come, or to go once answered, and the program to
# end: 32-bit Wine emulated by QEMU (where the kernel runs no 32-bit programs)
# on a loaded machine takes tens of seconds for each. The waits end as soon as
# the box or the program does, so a fast Wine is not slowed.
patience=300

# Waits for a new box and answers it; false when none comes in time.
answer_box() {
    local key=$1 window="" deadline=$((SECONDS + patience))
    while ((SECONDS < deadline)); do
        window=$(xdotool search --name "^$caption\$" 2>/dev/null | head -n1 || true)
        [[ -n "$window" ]] && break
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    [[ -n "$window" ]] || return 1
    # The box is gone before the next one comes. A slow Wine may not yet take
    # the key when its box first shows, nor keep the focus given to it: the
    # key is pressed again, on this box only, until the box goes.
    deadline=$((SECONDS + patience))
    local pressed_at=-100
    while ((SECONDS < deadline)); do
        xdotool search --name "^$caption\$" 2>/dev/null | grep -qx "$window" || return 0
        if ((SECONDS - pressed_at >= 10)); then
            timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null || true
            [[ $(xdotool getwindowfocus 2>/dev/null) == "$window" ]] && xdotool key --clearmodifiers "$key"
            pressed_at=$SECONDS
        fi
        sleep 0.1
    done
    echo "  the box answered with $key did not close"
    return 1
}

# Checks the boxes a run showed, from its relay trace: exactly the confirmation
# and then the expected second box, each with no owner window and our
# caption. The texts are compared as Wine writes them (\n for a line feed, \\
# for a backslash). A box that says it cannot update holds one more line,
# which names the file and says why.
#   check_boxes LOG SECOND_STYLE SECOND_TEXT
check_boxes() {
    local log=$1 expected_styles=("$confirm_style" "$2") expected_texts=("$confirm_text" "$3")
    local call='Call user32\.MessageBoxW\(([0-9a-f]+),[0-9a-f]+ L"(.*)",[0-9a-f]+ L"(.*)",([0-9a-f]+)\) ret='
    local calls=() line
    mapfile -t calls < <(grep -F 'Call user32.MessageBoxW(' "$log" || true)
    if ((${#calls[@]} != 2)); then
        fail "${#calls[@]} boxes shown, not 2:"
        printf '    %s\n' "${calls[@]}"
    fi
    local i
    for ((i = 0; i < ${#calls[@]} && i < 2; i++)); do
        line=${calls[i]}
        if [[ ! "$line" =~ $call ]]; then
            fail "box $((i + 1)): unreadable call: $line"
            continue
        fi
        local owner=${BASH_REMATCH[1]} text=${BASH_REMATCH[2]} box_caption=${BASH_REMATCH[3]}
        local style=${BASH_REMATCH[4]}
        [[ "$owner" =~ ^0+$ ]] || fail "box $((i + 1)): owner window $owner, not none"
        [[ "$box_caption" == "$caption" ]] || fail "box $((i + 1)): caption \"$box_caption\", not \"$caption\""
        ((16#$style == expected_styles[i])) ||
            fail "box $((i + 1)): style $(printf '0x%02x' "$((16#$style))"), not $(printf '0x%02x' "${expected_styles[i]}")"
        if [[ "${expected_texts[i]}" == "$failed_text" ]]; then
            # The reason line: not empty, ended by the text's last line feed,
            # and no other line feed (escaped backslashes set aside first).
            local reason=${text#"$failed_text"} bare
            bare=${reason//'\\'/}
            if [[ "$text" != "$failed_text"* || ! "$bare" =~ ^.+'\n'$ || "${bare%'\n'}" == *'\n'* ]]; then
                fail "box $((i + 1)): text \"$text\", not \"$failed_text\" and one line"
            fi
        elif [[ "$text" != "${expected_texts[i]}" ]]; then
            fail "box $((i + 1)): text \"$text\", not \"${expected_texts[i]}\""
        fi
    done
}

# run_program NAME CURRENT_DIR PROGRAM_DIR FIRST_KEY SECOND_STYLE SECOND_TEXT
run_program() {
    local name=$1 current=$2 program_dir=$3 first_key=$4 second_style=$5 second_expected=$6
    local failures_before=$failures started=$SECONDS
    echo "-- $name"
    cp "$program" "$program_dir/DrovikIniUpdater.exe"
    (cd "$current" && WINEDEBUG=+relay exec "${wine_run[@]}" "$program_dir/DrovikIniUpdater.exe" \
        >"$scratch/$name.log" 2>&1) &
    program_pid=$!
    answer_box "$first_key" || fail "no confirmation box"
    answer_box Return || fail "no second box"
    local status=0
    local deadline=$((SECONDS + patience))
    while ((SECONDS < deadline)) && kill -0 "$program_pid" 2>/dev/null; do sleep 0.1; done
    if kill -0 "$program_pid" 2>/dev/null; then
        fail "the program did not end"
        kill "$program_pid" 2>/dev/null || true
        # Its box would otherwise stay up, and be taken for the next case's.
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    fi
    wait "$program_pid" || status=$?
    program_pid=""
    [[ $status -eq 0 ]] || fail "exit status $status"
    check_boxes "$scratch/$name.log" "$second_style" "$second_expected"
    echo "  ran for $((SECONDS - started)) s"
    if ((failures > failures_before)); then
        echo "  Wine's output:"
        tail -n 40 "$scratch/$name.log" | sed 's/^/    /'
    fi
}

same_file() {  # same_file ACTUAL EXPECTED WHAT
    if [[ ! -f "$1" ]]; then fail "$3: missing"; elif ! cmp -s "$1" "$2"; then fail "$3: differs from $(basename "$2")"; fi
}
absent_file() { [[ ! -e "$1" ]] || fail "$2: should not exist"; }
finish_case() {
    if ((failures == case_failures_before)); then passes=$((passes + 1)); echo "  passed"; fi
}

# Cancel: the second box says so, and no file is touched.
case_failures_before=$failures
folder="$scratch/cancel"
mkdir -p "$folder"
cp "$old_layout" "$folder/Drovik.ini"
run_program cancel "$folder" "$folder" Escape "$cancelled_style" "$cancelled_text"
same_file "$folder/Drovik.ini" "$old_layout" "Drovik.ini"
absent_file "$folder/Drovik.ini.v012" "the backup"
finish_case

# Conversion of a 0.12 file in the program's own folder.
case_failures_before=$failures
folder="$scratch/convert"
mkdir -p "$folder"
cp "$old_layout" "$folder/Drovik.ini"
run_program convert "$folder" "$folder" Return "$completed_style" "$completed_text"
same_file "$folder/Drovik.ini" "$new_layout" "the converted Drovik.ini"
same_file "$folder/Drovik.ini.v012" "$old_layout" "the backup"
finish_case

# A second run finds the file already updated and keeps the backup.
case_failures_before=$failures
run_program second-run "$folder" "$folder" Return "$already_style" "$already_text"
same_file "$folder/Drovik.ini" "$new_layout" "Drovik.ini after the second run"
same_file "$folder/Drovik.ini.v012" "$old_layout" "the backup after the second run"
finish_case

# No Drovik.ini in the current directory: nothing is done, not even to the
# file beside the program.
case_failures_before=$failures
current="$scratch/missing/current"
program_dir="$scratch/missing/program"
mkdir -p "$current" "$program_dir"
cp "$old_layout" "$program_dir/Drovik.ini"
run_program missing "$current" "$program_dir" Return "$error_style" "$not_found_text"
same_file "$program_dir/Drovik.ini" "$old_layout" "Drovik.ini beside the program"
absent_file "$current/Drovik.ini.v012" "a backup in the current directory"
absent_file "$program_dir/Drovik.ini.v012" "a backup beside the program"
finish_case

# The current directory is not the program's folder and holds a Drovik.ini
# of its own: the run would back up one file and convert another, so it
# converts neither, says to put the updater in the folder of the file,
# and writes nothing anywhere.
case_failures_before=$failures
current="$scratch/elsewhere/current"
program_dir="$scratch/elsewhere/program"
mkdir -p "$current" "$program_dir"
cp "$other_file" "$current/Drovik.ini"
cp "$old_layout" "$program_dir/Drovik.ini"
run_program elsewhere "$current" "$program_dir" Return "$error_style" "$failed_text"
grep -q 'put the updater in the folder of Drovik.ini and start it there' "$scratch/elsewhere.log" || fail "the box does not say where to start it from"
same_file "$current/Drovik.ini" "$other_file" "Drovik.ini in the current directory"
same_file "$program_dir/Drovik.ini" "$old_layout" "Drovik.ini beside the program"
absent_file "$current/Drovik.ini.v012" "a backup in the current directory"
absent_file "$program_dir/Drovik.ini.v012" "a backup beside the program"
finish_case

# The backup name is a symbolic link to Drovik.ini: it could hold no copy of
# it, so the run refuses, and the file and the link stay as they were.
case_failures_before=$failures
folder="$scratch/linked"
mkdir -p "$folder"
cp "$old_layout" "$folder/Drovik.ini"
ln -s Drovik.ini "$folder/Drovik.ini.v012"
run_program linked "$folder" "$folder" Return "$error_style" "$failed_text"
grep -q 'same file as Drovik.ini' "$scratch/linked.log" || fail "the box does not say the backup is the file itself"
same_file "$folder/Drovik.ini" "$old_layout" "Drovik.ini"
[[ -L "$folder/Drovik.ini.v012" && $(readlink "$folder/Drovik.ini.v012") == Drovik.ini ]] ||
    fail "the link Drovik.ini.v012 was changed"
finish_case

# A damaged file, whose Count no list of programs reaches, cannot be updated:
# the box names the file and the reason, and nothing is written.
case_failures_before=$failures
folder="$scratch/damaged"
mkdir -p "$folder"
cp "$damaged_file" "$folder/Drovik.ini"
run_program damaged "$folder" "$folder" Return "$error_style" "$failed_text"
same_file "$folder/Drovik.ini" "$damaged_file" "the damaged Drovik.ini"
absent_file "$folder/Drovik.ini.v012" "the backup"
finish_case

echo "$passes cases passed, $failures checks failed"
((failures == 0))
