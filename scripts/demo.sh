#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job against the built-in simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$(nproc)"
./build/native/tools/quno-demo
