#!/usr/bin/env bash
# Which test notices a small change of the source? Each edit of a table
# (scripts/mutations.txt by default) is made alone in a copy of the tree,
# built, and run against the native unit tests and, as a user runs it,
# against the program on every fixture and fuzz seed file. It prints, for
# each edit, the tests that fail and what the runs did differently from the
# unchanged program, then lists the edits no test notices and those whose
# wrong result the run's own checks let through.
#
#   bash scripts/mutate.sh [table] [name-pattern]
#
# Run by hand, not in CI: each edit is a build. The copy and its build live
# in $MUTATE_DIR (/tmp/mutate), reused from one edit to the next. With
# MUTATE_ALL_TESTS=1 the Linux fault and end-to-end tests run too.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
table=${1:-$root/scripts/mutations.txt}
pattern=${2:-.}
work=${MUTATE_DIR:-/tmp/mutate}
source_copy=$work/src pristine=$work/pristine build=$work/build runs=$work/runs
mkdir -p "$work" "$runs"

# The tree as it stands, the build's own files aside, to undo each edit
# from whatever happens meanwhile in the tree; and the copy to edit, given
# only the files that differ from what it held, with a new time, so that make
# builds again exactly those (a file keeps its old time through a rebase).
rm -rf "$pristine" && mkdir -p "$pristine" "$source_copy"
(cd "$root" && tar --exclude=./build --exclude=./.git -cf - .) | (cd "$pristine" && tar -xf -)
(cd "$pristine" && find . -type f) | while IFS= read -r file; do
    if ! cmp -s "$pristine/$file" "$source_copy/$file"; then
        mkdir -p "$(dirname "$source_copy/$file")" && cp "$pristine/$file" "$source_copy/$file"
    fi
done

# Files edited by a run that stopped before its last build: newer than what
# was built from them, so that make builds them again.
if [[ -f $work/edited ]]; then
    while IFS= read -r file; do touch "$source_copy/$file"; done <"$work/edited"
fi

targets=(drovik_tests drovik-ini-updater)
[[ ${MUTATE_ALL_TESTS:-0} == 1 ]] && targets+=(drovik_fault_tests drovik_linux_tests)

configure() {
    # Unoptimised: a build per edit costs less, the tests run slower.
    cmake -S "$source_copy" -B "$build" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O0 \
        -DDROVIK_WARNINGS_AS_ERRORS=OFF >"$work/configure.log" 2>&1
}
build_targets() { cmake --build "$build" -j 2 --target "${targets[@]}" >"$work/build.log" 2>&1; }

# The program on each input, in a folder of its own, answering OK: what it
# said and what it left, one line an input.
inputs=()
while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$source_copy/tests/fixtures" \
    "$source_copy/fuzz/corpus" -type f -size -2M -print0 | sort -z)
run_program() {
    local out=$1 input folder=$runs/folder
    : >"$out"
    for input in "${inputs[@]}"; do
        rm -rf "$folder" && mkdir -p "$folder"
        cp "$build/drovik-ini-updater" "$folder/" && cp "$input" "$folder/Drovik.ini"
        local said status
        said=$(cd "$folder" && printf 'ok\n\n\n' | timeout 60 ./drovik-ini-updater 2>&1 | tr '\n' ' ')
        status=$?
        local left
        left=$(cd "$folder" && sha1sum Drovik.ini Drovik.ini.v012 2>/dev/null | cut -c1-12 | tr '\n' ' ')
        printf '%s\t%s\t%s\t%s\n' "${input#"$source_copy"/}" "$status" "$said" "$left" >>"$out"
    done
}

# The tests that fail, by name.
run_tests() {
    local out=$1 binary
    : >"$out"
    for binary in "${targets[@]}"; do
        [[ $binary == drovik-ini-updater ]] && continue
        (cd "$build/tests" && timeout 1200 "./$binary" --gtest_brief=1 >"$out.$binary" 2>&1)
        local status=$?
        grep -o '^\[  FAILED  \] [A-Za-z0-9_/.]*' "$out.$binary" | sed 's/^\[  FAILED  \] //' | sort -u >>"$out"
        # A crash or a hang fails the binary without naming a test.
        if [[ $status -ne 0 && ! -s $out ]]; then echo "$binary (exit $status)" >>"$out"; fi
    done
}

# Applies one edit to the pristine file; fails when the text is not found exactly once.
apply_edit() {
    local file=$1 from=$2 to=$3
    echo "$file" >>"$work/edited"
    FROM=$from TO=$to perl -0777 -i -pe '
        my $n = () = /\Q$ENV{FROM}\E/g;
        die "found $n times\n" if $n != 1;
        s/\Q$ENV{FROM}\E/$ENV{TO}/;
    ' "$source_copy/$file"
}
cp "$table" "$work/table.txt" || exit 1

# cp keeps the modification time current, so that make builds the file again.
restore() { cp "$pristine/$1" "$source_copy/$1"; }

echo "Building the unchanged tree in $build ..."
configure && build_targets || { echo "the unchanged tree does not build: $work/build.log"; exit 1; }
run_tests "$work/base.tests"
if [[ -s $work/base.tests ]]; then
    echo "tests already fail without an edit:"; cat "$work/base.tests"; exit 1
fi
run_program "$work/base.runs"
echo "${#inputs[@]} inputs; the unchanged program:"
cut -f3 "$work/base.runs" | sed -E 's/(Drovik.ini:|Cannot update Drovik.ini!).*/\1 .../' | sort | uniq -c | sed 's/^/  /'

unnoticed=() let_through=() broken=()
name='' file='' breaks='' from='' to=''
try_edit() {
    [[ -z $name || ! $name =~ $pattern ]] && return
    echo
    echo "[$name] $file: $breaks"
    if ! apply_edit "$file" "$from" "$to" 2>"$work/apply.log"; then
        echo "  NOT APPLIED: $(cat "$work/apply.log")"; broken+=("$name"); restore "$file"; return
    fi
    if ! build_targets; then
        echo "  does not build (see $work/$name.build.log)"; cp "$work/build.log" "$work/$name.build.log"
        broken+=("$name"); restore "$file"; build_targets; return
    fi
    run_tests "$work/$name.tests"
    run_program "$work/$name.runs"
    restore "$file"
    local failing
    failing=$(wc -l <"$work/$name.tests")
    if [[ $failing -eq 0 ]]; then
        echo "  tests: none fails"; unnoticed+=("$name")
    else
        echo "  tests: $failing fail: $(head -4 "$work/$name.tests" | tr '\n' ' ')"
    fi
    # Each input on which the run differs from the unchanged program's.
    local differ=0 refused=0 through=0 crashed=0 example=''
    while IFS=$'\t' read -r input status said left; do
        local base
        base=$(awk -F'\t' -v input="$input" '$1 == input' "$work/base.runs")
        [[ "$input	$status	$said	$left" == "$base" ]] && continue
        differ=$((differ + 1))
        if [[ $status -ne 0 ]]; then crashed=$((crashed + 1))
        elif [[ $said == *"Cannot update Drovik.ini!"* ]]; then
            refused=$((refused + 1))
        else
            through=$((through + 1)); [[ -z $example ]] && example=$input
        fi
    done <"$work/$name.runs"
    echo "  runs: $differ of ${#inputs[@]} differ: $refused refused by the run, $through done all the same" \
        "${example:+(e.g. $example)}, $crashed crashed or hung"
    [[ $through -gt 0 ]] && let_through+=("$name ($through)")
}

while IFS= read -r line || [[ -n $line ]]; do
    case $line in
        '#'* | '') continue ;;
        '['*) try_edit; name=${line%%]*}; name=${name#[}; file=${line#*] }; breaks='' from='' to='' ;;
        'breaks: '*) breaks=${line#breaks: } ;;
        'from: '*) from=${line#from: } ;;
        'to: '*) to=${line#to: } ;;
        *) echo "unread line in $table: $line" ;;
    esac
done <"$work/table.txt"
try_edit
build_targets && rm -f "$work/edited"

echo
echo "No test notices: ${unnoticed[*]:-none}"
echo "The run's own checks let a different result through: ${let_through[*]:-none}"
echo "Not applied or not built: ${broken[*]:-none}"
