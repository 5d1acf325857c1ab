# The KRVHID layer over a device with any descriptor: report routing, hidal_*
# decoding and DeviceUsage on a simulated bus.
krv_add_fuzzer(krvhid_reports_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/krvhid_reports_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/krvhid_reports
  LABELS hidparser
  LIBS krv_devicecore)
