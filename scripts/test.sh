#!/usr/bin/env bash
# Builds and runs the whole test suite: once as released (warnings are errors), once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
cmake --preset ci
cmake --build --preset ci -j "$jobs"
ctest --preset ci
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan
