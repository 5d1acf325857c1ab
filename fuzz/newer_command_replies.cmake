# What the newer host command reads back from a device, on simulated newer
# headsets that answer every get with fuzzed bytes.
krv_add_fuzzer(newer_command_replies_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/newer_command_replies_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/newer_command_replies
  LABELS hostcommand
  LIBS krv_devicecore krv_sim_headset)
