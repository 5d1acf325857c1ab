# The Mirrow bootloader's record file reader, reply unescaping and reply check.
# The fuzzing tree and the replay build only the reader's own sources.
krv_add_driver_fuzzer(mirrow_records_fuzzer CORPUS mirrow_records
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/mirrow_protocol.cpp ${PROJECT_SOURCE_DIR}/flashmanager/drivers/firmware_file_seam.cpp ${PROJECT_SOURCE_DIR}/flashmanager/drivers/driver_log.cpp ${PROJECT_SOURCE_DIR}/flashmanager/manager/module_log.cpp
  READER_LIBS krv_devicecore_headers krv_platform Boost::filesystem)
