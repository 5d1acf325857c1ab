# JSON and properties files read from outside the program: scenario files,
# Devices.config and log.config.
krv_add_fuzzer(scenario_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/scenario_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/scenario
  LABELS hidaccess
  LIBS krv_sim)
krv_add_fuzzer(devices_config_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/devices_config_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/devices_config
  LABELS devobjects
  LIBS krv_devicecore)
krv_add_fuzzer(log_config_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/log_config_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/log_config
  LABELS runtime
  LIBS krv_devicecore)
