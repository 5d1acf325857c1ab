#!/usr/bin/env bash
# Installs what is needed, builds what the main job runs and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Only the updater, the libraries it links and loads (the update manager and
# the chip libraries in Components/FlashManager/, with dfu.config) and the
# simulated bus, optimised without debug information and compiled in unity
# batches; the tests and benchmarks are built by their own trees.
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DKRV_UNITY=ON -DKRV_BUILD_TESTS=OFF -DKRV_BUILD_BENCH=OFF
cmake --build build/demo -j "${KRV_JOBS:-$(nproc)}" --target FlashTool FlashManager hidBoot QxAudioHid32 \
  krv_sim_models krv-simbusd
# The console updater on the simulated devices of the demo: it lists them and
# updates the VEXA Headset with the sample archive, ending with DFU_Completed.
KRV_SIM_SCENARIO="$PWD/sim/scenarios/demo.json" ./build/demo/bin/FlashTool ARCHIVE="$PWD/testdata/firmware/vexa_headset_fw.zip" </dev/null
echo
