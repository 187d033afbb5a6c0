#!/usr/bin/env bash
# The launcher of Windows programs under Wine, with a stand-in for Wine's
# loader: a start that failed before the program ran is tried again and said
# so; a failure of the program itself is reported at once, with its status
# and output; the starts are bounded; a test that kills the program finds
# the process of the start that ran.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The stand-in loader. Each start is counted in starts; what it does is told
# by the program's name. A prefix already made keeps the launcher from
# making one.
loader="$scratch/wine"
cat >"$loader" <<'LOADER'
#!/usr/bin/env bash
[[ "${1:-}" == --version ]] && { echo wine-stand-in; exit 0; }
count_file="$WINEPREFIX/../starts"
starts=$(($(cat "$count_file" 2>/dev/null || echo 0) + 1))
echo "$starts" >"$count_file"
echo "$WINEDEBUG" >"$WINEPREFIX/../winedebug"
echo "$$" >"$WINEPREFIX/../last-start"
not_started() {
    echo "0024:err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"
    exit 1
}
case "$(basename "$1")" in
    starts-third-time.exe) ((starts >= 3)) || not_started; echo "the program ran"; exit 0 ;;
    never-starts.exe) not_started ;;
    fails.exe) echo "the program failed"; exit 3 ;;
    # The program's own failure, whose output happens to hold Wine's words.
    fails-quoting.exe) echo "a test printed: failed to map the shared user data"; exit 1 ;;
    runs.exe) echo "the program ran"; exit 0 ;;
esac
exit 99
LOADER
chmod +x "$loader"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# run_case NAME PROGRAM EXPECTED_STATUS EXPECTED_STARTS EXPECTED_OUTPUT RETRIES_SAID [ENVIRONMENT...]
run_case() {
    local name=$1 program=$2 expected_status=$3 expected_starts=$4 expected_output=$5 retries_said=$6
    shift 6
    local case_dir="$scratch/$name"
    mkdir -p "$case_dir/prefix"
    touch "$case_dir/prefix/system.reg"
    local status=0
    env "$@" bash "$here/wine_run.sh" "$case_dir/prefix" "$loader" "$program" >"$case_dir/out" 2>"$case_dir/err" ||
        status=$?
    local starts said
    starts=$(cat "$case_dir/starts" 2>/dev/null || echo 0)
    said=$(grep -c 'starting it again' "$case_dir/err" || true)
    ((status == expected_status)) || fail "$name: exit status $status, not $expected_status"
    ((starts == expected_starts)) || fail "$name: $starts starts, not $expected_starts"
    ((said == retries_said)) || fail "$name: $said retries said, not $retries_said"
    grep -qF "$expected_output" "$case_dir/out" || fail "$name: output lacks \"$expected_output\": $(cat "$case_dir/out")"
    echo "$name: status $status, $starts starts, $said retries said"
}

#        name               program                status starts output                        retries said
run_case retried            starts-third-time.exe  0      3      "the program ran"             2
run_case program-failure    fails.exe              3      1      "the program failed"          0
run_case quoted-not-retried fails-quoting.exe      1      1      "a test printed"              0
run_case gives-up           never-starts.exe       1      4      "failed to map"               3
run_case bounded            never-starts.exe       1      2      "failed to map"               1 WINE_RUN_START_ATTEMPTS=2
run_case runs               runs.exe               0      1      "the program ran"             0

# Wine's memory errors stay audible when its trace is otherwise off, and a
# trace asked for is kept.
[[ $(cat "$scratch/runs/winedebug") == "-all,err+virtual" ]] ||
    fail "WINEDEBUG for a quiet run is \"$(cat "$scratch/runs/winedebug")\""
mkdir -p "$scratch/relay/prefix" && touch "$scratch/relay/prefix/system.reg"
WINEDEBUG=+relay bash "$here/wine_run.sh" "$scratch/relay/prefix" "$loader" runs.exe >/dev/null
[[ $(cat "$scratch/relay/winedebug") == "+relay,err+virtual" ]] ||
    fail "WINEDEBUG for a traced run is \"$(cat "$scratch/relay/winedebug")\""

# The process written down is the start that ran, not one that failed.
mkdir -p "$scratch/pid/prefix" && touch "$scratch/pid/prefix/system.reg"
WINE_RUN_PID_FILE="$scratch/pid/pid" bash "$here/wine_run.sh" "$scratch/pid/prefix" "$loader" starts-third-time.exe \
    >/dev/null 2>&1
[[ $(cat "$scratch/pid/pid") == $(cat "$scratch/pid/last-start") ]] ||
    fail "the process written down is $(cat "$scratch/pid/pid"), the last start was $(cat "$scratch/pid/last-start")"

((failures == 0)) || exit 1
echo "all passed"
