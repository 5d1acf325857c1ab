# The newer input-report decoder, its report and usage tables and its
# Wirepath segment buffer, on simulated newer headsets.
krv_add_fuzzer(events2_reports_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/events2_reports_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/events2_reports
  LABELS events
  LIBS krv_devicecore krv_sim_headset)
foreach(target events2_reports_fuzzer events2_reports_fuzzer_replay)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp)
  endif()
endforeach()
