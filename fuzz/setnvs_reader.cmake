# The "SetNvs" tuning-file reader of FwuTuningDFU. A fuzzing tree builds (and
# instruments) only the reader.
krv_add_driver_fuzzer(setnvs_reader_fuzzer CORPUS setnvs_reader
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/tuning_file.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/driver_log.cpp ${PROJECT_SOURCE_DIR}/flashmanager/manager/module_log.cpp
  READER_LIBS krv_devicecore_headers krv_platform)
