# The newer input-report decoder, its report and usage tables and its
# Wirepath segment buffer, on simulated newer headsets.
krv_add_fuzzer(events2_reports_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/events2_reports_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/events2_reports
  LABELS events
  LIBS krv_devicecore krv_sim_headset)
