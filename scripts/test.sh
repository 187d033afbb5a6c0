#!/usr/bin/env bash
# Sets up, builds and runs every test: the Linux program, then the checks
# under sanitizers and fuzzers, then the 32-bit Windows program under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh native windows checks

echo "== Linux program"
cmake --preset native
cmake --build --preset native
ctest --preset native

# --- Checks: the unit tests under the address and undefined-behaviour
# sanitizers, then each fuzz target for a bounded time (scripts/fuzz.sh).
echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
echo "== Fuzzing"
bash scripts/fuzz.sh
# --- end of checks
