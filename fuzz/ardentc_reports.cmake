# ArdentcHidBoot's reading of the headset's input reports (the internal
# copy's end), through the device core's decoding over the simulated
# headset's own descriptor.
krv_add_fuzzer(ardentc_reports_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/ardentc_reports_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/ardentc_reports
  LABELS drivers
  LIBS krv_devicecore krv_sim_ardentc)
