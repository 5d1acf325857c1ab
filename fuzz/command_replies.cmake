# What the older host command and the family commands read back from a
# device, on simulated devices that answer every get with fuzzed bytes.
krv_add_fuzzer(command_replies_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/command_replies_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/command_replies
  LABELS families
  LIBS krv_devicecore krv_sim_families krv_sim_headset)
