#!/usr/bin/env bash
# Installs what is needed, builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
./build/release/bin/krvinfo
# The devices of a simulated bus, listed through getDeviceManager as an application sees them.
./build/release/bin/krvlist --scenario sim/scenarios/krvlist.json
