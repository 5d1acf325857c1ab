# The device core's joiner of Wirepath input reports, checked against
# messages cut into reports by the simulated device's splitter.
krv_add_fuzzer(wirepath_segments_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/wirepath_segments_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/wirepath_segments
  LABELS events
  LIBS krv_devicecore krv_sim_wirepath)
