#!/usr/bin/env bash
# Builds the plug-in (the CUDA engine too when nvcc is present) and velmora-render, nothing
# else, and renders the built-in demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target Velmora velmora-render
build/release/bin/velmora-render demo "${1:-velmora-demo}"
