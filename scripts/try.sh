#!/usr/bin/env bash
# Sets up, builds and runs the Linux updater on a sample 0.12 file, in a
# scratch folder, as a user would: the program beside its Drovik.ini.
# Answer the confirmation with Enter (OK) or "c" (Cancel).
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo "== $*"; }

step "Installing the compiler, CMake and GoogleTest where missing (apt-get, as root or through sudo)"
bash scripts/setup.sh native
step "Configuring the build in build/native"
cmake --preset native >/dev/null
step "Building build/native/drovik-ini-updater (a few minutes the first time)"
cmake --build --preset native --target drovik-ini-updater >/dev/null

folder=build/try
step "Putting the updater beside a copy of samples/Drovik-0.12.ini, as $folder/Drovik.ini"
rm -rf "$folder" && mkdir -p "$folder"
cp build/native/drovik-ini-updater samples/Drovik-0.12.ini "$folder"/
mv "$folder/Drovik-0.12.ini" "$folder/Drovik.ini"
cd "$folder"
step "Starting it in $folder (the terminal stands in for its message boxes)"
./drovik-ini-updater || true

echo
step "$folder/Drovik.ini now reads:"
cat Drovik.ini
if [[ -f Drovik.ini.v012 ]]; then
    echo
    step "Changes against the backup $folder/Drovik.ini.v012:"
    diff -u Drovik.ini.v012 Drovik.ini || true
fi
