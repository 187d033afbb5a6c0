#!/usr/bin/env bash
# DrovikIniUpdater.exe killed midway under Wine: on a virtual display of its
# own, the program converts a file of 10,000 entries and its Wine process is
# killed (SIGKILL) at moments spread over the run, from the answer to the
# confirmation to the final box. After every kill "Drovik.ini" must be exactly
# the old file or the new one, and present; "Drovik.ini.v012" the earlier
# backup byte for byte or the whole old file, and the old file whenever
# Drovik.ini is new (the backup is renamed into place first); only the
# layer's own hidden new files may be left, and a full run after a kill that
# left one finishes the work and removes it.
#
#   kill_test.sh PROGRAM.exe WINEPREFIX LOADER [KILLS]
#
# Exits with 77 (skipped) where Wine cannot run the program at all.
set -euo pipefail

program=$(realpath "$1")
prefix=$(realpath -m "$2")
loader=$3
kills=${4:-16}
here=$(dirname "$(realpath "$0")")
wine_run=("$here/wine_run.sh" "$prefix" "$loader")
caption="Drovik Ini updater"

"${wine_run[@]}" --prepare

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drovik-kill.XXXXXX")
source "$here/wine_display.sh"
program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill_program
    stop_wine_display "$prefix"
    rm -rf "$scratch"
}
trap cleanup EXIT
start_wine_display "$scratch" "$prefix" "${wine_run[@]}" || exit 1


# The old file: 10,000 entries in the 0.12 layout, CRLF lines.
old="$scratch/old.ini"
awk 'BEGIN {
    printf "; Drovik settings\r\n[General]\r\nCount=10000\r\n"
    for (i = 0; i < 10000; i++)
        printf "Name%d=Program %d\r\nEditor%d=C:\\Programs\\program%d.exe\r\nParam%d=\"%%1\" -n %d\r\nMode%d=%d\r\nType%d=txt\r\n", i, i, i, i, i, i, i, i % 3, i
    printf "[Settings]\r\nColumn1=120\r\nLanguage=English\r\n"
}' >"$old"
# A backup an earlier run left, which no kill may spoil.
earlier="$scratch/earlier.ini"
printf '; an earlier backup\r\n[General]\r\nCount=0\r\n' >"$earlier"

# Starts the program in FOLDER in the background, through the launcher, which
# lives as long as the program and writes down Wine's own process of the
# start that ran: killing that process is killing the program.
start_program() {
    local folder=$1
    cp "$program" "$folder/DrovikIniUpdater.exe"
    rm -f "$scratch/wine.pid"
    (cd "$folder" && WINE_RUN_PID_FILE="$scratch/wine.pid" exec "${wine_run[@]}" "$folder/DrovikIniUpdater.exe" \
        >"$scratch/program.log" 2>&1) &
    program_pid=$!
}

# Kills the program (SIGKILL) and waits for its launcher to end.
kill_program() {
    [[ -s "$scratch/wine.pid" ]] && kill -9 "$(cat "$scratch/wine.pid")" 2>/dev/null || true
    # Killed before it wrote its process down, the launcher goes itself.
    kill -0 "$program_pid" 2>/dev/null && ! [[ -s "$scratch/wine.pid" ]] && kill -9 "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
}

# The window of the program's box, once there is one; empty after the time out.
find_box() {
    local tries=$1 window=""
    for _ in $(seq 1 "$tries"); do
        window=$(xdotool search --name "^$caption\$" 2>/dev/null | head -n1 || true)
        [[ -n "$window" ]] && { echo "$window"; return 0; }
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.02
    done
    return 1
}

press() {  # press WINDOW KEY
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    xdotool key --clearmodifiers "$2"
}

# Answers the box WINDOW with Return and waits until it has gone. A loaded
# machine's Wine may not take the first key, nor keep the focus given: the
# key is pressed again, on this box only, until the box goes.
answer() {
    local window=$1 pressed=0
    for _ in $(seq 1 6000); do
        xdotool search --name "^$caption\$" 2>/dev/null | grep -qx "$window" || return 0
        kill -0 "$program_pid" 2>/dev/null || return 1
        if ((pressed % 200 == 0)); then press "$window" Return; fi
        pressed=$((pressed + 1))
        sleep 0.01
    done
    return 1
}

# Waits for the program to end, killing it after a minute.
end_program() {
    for _ in $(seq 1 600); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
    kill_program
}

# A whole run, both boxes answered; prints the milliseconds from the answer
# to the confirmation to the final box.
full_run() {
    local folder=$1 window started
    start_program "$folder"
    window=$(find_box 3000) || { echo "no confirmation box" >&2; return 1; }
    answer "$window" || { echo "the confirmation box was not answered" >&2; end_program; return 1; }
    started=$(date +%s%N)
    # The final box is a new window.
    local final=""
    for _ in $(seq 1 6000); do
        final=$(xdotool search --name "^$caption\$" 2>/dev/null | grep -vx "$window" | head -n1 || true)
        [[ -n "$final" ]] && break
        sleep 0.01
    done
    [[ -n "$final" ]] || { echo "no final box" >&2; end_program; return 1; }
    echo $((($(date +%s%N) - started) / 1000000))
    press "$final" Return
    end_program
}

failures=0
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

# The new file, and how long a run takes, from one whole run.
mkdir "$scratch/reference"
cp "$old" "$scratch/reference/Drovik.ini"
duration=$(full_run "$scratch/reference") || { echo "the reference run failed"; exit 1; }
new="$scratch/reference/Drovik.ini"
cmp -s "$new" "$old" && { echo "the reference run did not convert"; exit 1; }
cmp -s "$scratch/reference/Drovik.ini.v012" "$old" || { echo "the reference run made no whole backup"; exit 1; }
echo "A whole run took ${duration} ms from the answer to the final box (10,000 entries, $(stat -c %s "$old") bytes)"

left_old=0 left_new=0 new_backup=0 with_leftover=0 cleared=0
# Whether a new file of ours for NAME, with something written in it, is in
# FOLDER.
new_file_written() {
    local entry
    for entry in "$1"/."$2".~update-*; do [[ -s "$entry" ]] && return 0; done
    return 1
}

# The moments of the kills: spread over the run and a little past it, then
# the instants at which the backup's new file and the new Drovik.ini's have
# begun to be written, when both files are still as they were and new files
# of ours lie beside them.
moments=()
for ((i = 0; i < kills; i++)); do moments+=("$((duration * 12 * i / (10 * (kills - 1))))"); done
moments+=(Drovik.ini.v012 Drovik.ini)

for ((i = 0; i < ${#moments[@]}; i++)); do
    moment=${moments[i]}
    folder="$scratch/kill-$i"
    mkdir "$folder"
    cp "$old" "$folder/Drovik.ini"
    cp "$earlier" "$folder/Drovik.ini.v012"
    start_program "$folder"
    window=$(find_box 3000) || { fail "kill $i: no confirmation box"; end_program; continue; }
    answer "$window" || { fail "kill $i: the confirmation box was not answered"; end_program; continue; }
    if [[ "$moment" =~ ^[0-9]+$ ]]; then
        what="kill $i after $moment ms"
        sleep "$(printf '%d.%03d' $((moment / 1000)) $((moment % 1000)))"
    else
        what="kill $i as the new $moment is written"
        deadline=$((SECONDS + 120))
        until new_file_written "$folder" "$moment"; do
            ((SECONDS < deadline)) && kill -0 "$program_pid" 2>/dev/null || { fail "$what: no new file seen"; break; }
            sleep 0.005
        done
    fi
    kill_program

    if [[ ! -f "$folder/Drovik.ini" ]]; then
        fail "$what: Drovik.ini is gone"
    elif cmp -s "$folder/Drovik.ini" "$old"; then
        left_old=$((left_old + 1))
    elif cmp -s "$folder/Drovik.ini" "$new"; then
        left_new=$((left_new + 1))
    else
        fail "$what: Drovik.ini is neither old nor new"
    fi
    if cmp -s "$folder/Drovik.ini.v012" "$old"; then
        new_backup=$((new_backup + 1))
    elif ! cmp -s "$folder/Drovik.ini.v012" "$earlier"; then
        fail "$what: Drovik.ini.v012 is neither the earlier backup nor the whole old file"
    elif cmp -s "$folder/Drovik.ini" "$new"; then
        fail "$what: Drovik.ini is new but the backup is still the earlier one"
    fi
    leftovers=0
    for entry in "$folder"/.[!.]* "$folder"/*; do
        [[ -e "$entry" ]] || continue
        name=$(basename "$entry")
        case "$name" in
            Drovik.ini | Drovik.ini.v012 | DrovikIniUpdater.exe) ;;
            *)
                if [[ "$name" =~ ^\.Drovik\.ini(\.v012)?\.~update-[A-Za-z0-9]{6}$ ]]; then
                    leftovers=$((leftovers + 1))
                else
                    fail "$what: a stray file $name"
                fi ;;
        esac
    done
    ((leftovers == 0)) || with_leftover=$((with_leftover + 1))
    # Killed while writing a new file, before any rename: all as it was, and
    # the new files of ours beside it.
    if [[ ! "$moment" =~ ^[0-9]+$ ]]; then
        cmp -s "$folder/Drovik.ini" "$old" && cmp -s "$folder/Drovik.ini.v012" "$earlier" ||
            fail "$what: the files changed before any rename"
        ((leftovers > 0)) || fail "$what: no new file of ours was left"
    fi
    # A run after a kill that left the old file and a temporary one finishes
    # the work and clears it (once: each run costs Wine's start-up).
    if ((leftovers > 0 && cleared == 0)) && cmp -s "$folder/Drovik.ini" "$old"; then
        full_run "$folder" >/dev/null || fail "$what: the run after it failed"
        cmp -s "$folder/Drovik.ini" "$new" || fail "$what: the run after it did not convert"
        cmp -s "$folder/Drovik.ini.v012" "$old" || fail "$what: the run after it made no whole backup"
        if compgen -G "$folder/.Drovik.ini*~update-*" >/dev/null; then fail "$what: the run after it left a temporary file"; fi
        cleared=1
    fi
done
echo "${#moments[@]} kills: $left_old left the old file, $left_new the new one; $new_backup the new backup," \
     "$with_leftover a temporary file; a later run cleared one: $cleared"
# The kills must have struck both before and after the file changed.
((left_old > 0)) || fail "no kill came before the file changed"
((left_new > 0)) || fail "no kill came after the file changed"
((cleared == 1)) || fail "no run after a kill had new files of ours to clear"
((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "passed"
