#!/usr/bin/env bash
# Sets up, builds and runs the Linux updater on a sample 0.12 file, in a
# scratch folder, as a user would: the program beside its Drovik.ini.
# Answer the confirmation with Enter (OK) or "c" (Cancel).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target drovik-ini-updater >/dev/null

folder=build/try
rm -rf "$folder" && mkdir -p "$folder"
cp build/native/drovik-ini-updater samples/Drovik-0.12.ini "$folder"/
mv "$folder/Drovik-0.12.ini" "$folder/Drovik.ini"
cd "$folder"
./drovik-ini-updater || true

echo
echo "== $folder/Drovik.ini now reads:"
cat Drovik.ini
if [[ -f Drovik.ini.v012 ]]; then
    echo
    echo "== Changes against the backup $folder/Drovik.ini.v012:"
    diff -u Drovik.ini.v012 Drovik.ini || true
fi
