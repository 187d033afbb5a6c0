#!/usr/bin/env bash
# Runs the tests named by a GoogleTest filter with a drive letter that stands
# for a folder, as SUBST or a mapped network drive makes one: under Wine, a
# link in the prefix's dosdevices folder. The tests find the letter and the
# folder's other spelling in DROVIK_TEST_DRIVE and DROVIK_TEST_DRIVE_FOLDER.
#
#   drive_letter_test.sh WINEPREFIX LOADER TESTS.exe FILTER
#
# Exits with 77 (skipped) where Wine cannot run the tests at all.
set -euo pipefail

prefix=$(realpath -m "$1")
loader=$2
tests=$(realpath "$3")
filter=$4
here=$(dirname "$(realpath "$0")")
wine_run=("$here/wine_run.sh" "$prefix" "$loader")
"${wine_run[@]}" --prepare

# A letter that the prefix does not use yet.
letter=""
for candidate in q r s t u v w x y; do
    if [[ ! -e "$prefix/dosdevices/$candidate:" && ! -L "$prefix/dosdevices/$candidate:" ]]; then
        letter=$candidate
        break
    fi
done
[[ -n "$letter" ]] || { echo "no free drive letter in $prefix/dosdevices"; exit 1; }

folder=$(mktemp -d "${TMPDIR:-/tmp}/drovik drive letter.XXXXXX")
trap 'rm -f "$prefix/dosdevices/$letter:"; rm -rf "$folder"' EXIT
ln -s "$folder" "$prefix/dosdevices/$letter:"
# Wine's Z: drive is the root of the Linux file system.
export DROVIK_TEST_DRIVE="${letter^^}:" DROVIK_TEST_DRIVE_FOLDER="Z:${folder//\//\\}"
cd "$(dirname "$tests")"
"${wine_run[@]}" "$tests" --gtest_brief=1 --gtest_filter="$filter"
