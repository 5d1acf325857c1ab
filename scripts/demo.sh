#!/usr/bin/env bash
# Installs what is needed, builds the release tree and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRV_BUILD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
# The console updater on the simulated devices of the demo: it lists them and
# updates the VEXA Headset with the sample archive, ending with DFU_Completed.
KRV_SIM_SCENARIO=sim/scenarios/demo.json ./build/release/bin/FlashTool ARCHIVE="$PWD/testdata/firmware/vexa_headset_fw.zip" </dev/null
echo
