#!/usr/bin/env bash
# The zip for users, made as a release makes it (cpack): it holds the
# program, its SHA-256 and "Read me.txt", and nothing else; the SHA-256 is
# the program's; "Read me.txt" is plain ASCII text with CRLF line ends,
# under 80 lines, and says what a user needs.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/drovik-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

(cd "$build" && cpack -G ZIP -B "$scratch/package" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
zip=$(ls "$scratch"/package/*.zip)
echo "$(basename "$zip")"
python3 - "$zip" "$scratch/unpacked" <<'PYTHON' || fail "cannot unpack"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    for name in archive.namelist(): print("  " + name)
    archive.extractall(sys.argv[2])
PYTHON
names=$(cd "$scratch/unpacked" && find . -type f | sort | tr '\n' ' ')
[[ "$names" == "./DrovikIniUpdater.exe ./DrovikIniUpdater.exe.sha256 ./Read me.txt " ]] || fail "the zip holds: $names"

# The checksum is the program's, in the form sha256sum checks.
(cd "$scratch/unpacked" && tr -d '\r' <DrovikIniUpdater.exe.sha256 | sha256sum --check --strict --quiet -) ||
    fail "DrovikIniUpdater.exe.sha256 is not the program's: $(cat "$scratch/unpacked/DrovikIniUpdater.exe.sha256")"

readme="$scratch/unpacked/Read me.txt"
lines=$(wc -l <"$readme")
((lines > 0 && lines < 80)) || fail "Read me.txt has $lines lines, not under 80"
# CRLF everywhere: no line feed without its carriage return, no lone carriage return.
lf=$(tr -cd '\n' <"$readme" | wc -c)
crlf=$(grep -c $'\r$' "$readme" || true)
cr=$(tr -cd '\r' <"$readme" | wc -c)
((lf == crlf && cr == lf)) || fail "Read me.txt does not end every line with CRLF ($lf LF, $cr CR, $crlf CRLF)"
[[ $(tail -c 2 "$readme" | od -An -c | tr -d ' ') == '\r\n' ]] || fail "Read me.txt does not end with CRLF"
LC_ALL=C grep -q $'[^\t\r -~]' "$readme" && fail "Read me.txt holds bytes other than printable ASCII"
# What a user needs, each said.
for said in "Close Drovik" "beside Drovik.ini" "Update complete!" "Drovik.ini already updated!" \
    "Cannot found Drovik.ini in current directory!" "Cannot update Drovik.ini!" "Cancelled!" \
    "Run as administrator" "rename Drovik.ini.v012" "not signed" "SmartScreen" "certutil -hashfile" "/quiet"; do
    tr -d '\r' <"$readme" | tr '\n' ' ' | tr -s ' ' | grep -qF "$said" || fail "Read me.txt does not say \"$said\""
done
echo "$failures checks failed"
((failures == 0))
