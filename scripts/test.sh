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

# --- Windows: the 32-bit program, cross-built, checked, and tested under Wine.
# Where the kernel runs no 32-bit programs (and so no 32-bit Wine), its Wine
# tests say so and are skipped, and the same code and tests built for x86-64
# run under 64-bit Wine instead.
echo "== Windows program (32-bit)"
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
echo "== Windows code under 64-bit Wine"
cmake --preset win64-tests
cmake --build --preset win64-tests
ctest --preset win64-tests
# --- end of Windows
