#!/usr/bin/env bash
# Builds everything (the CUDA engine too when nvcc is present) and renders the built-in demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
build/release/bin/velmora-render demo "${1:-velmora-demo}"
