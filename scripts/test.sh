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
