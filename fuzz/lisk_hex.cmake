# The Lisk driver's Intel HEX reader and its command reports. A fuzzing tree
# builds (and instruments) only their own sources.
krv_add_driver_fuzzer(lisk_hex_fuzzer CORPUS lisk_hex
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/lisk_hex.cpp ${PROJECT_SOURCE_DIR}/flashmanager/drivers/lisk_dfu_protocol.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/driver_log.cpp ${PROJECT_SOURCE_DIR}/flashmanager/manager/module_log.cpp
  READER_LIBS krv_devicecore_headers krv_platform)
