# The audio-chip library's patch paths: S37 check runs beside srec_cat, the
# SFS image walk and plan, and EepromPatch against the simulated chips.
krv_add_bench(qxaudiohid_patch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/qxaudiohid_patch_bench.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
  LIBS qxaudiohid_core krv_sim_qxaudio)
