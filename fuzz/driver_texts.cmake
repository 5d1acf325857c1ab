# Texts the update drivers take from outside: the set-ID parts of a
# component's version and the Wirepath transfer drivers' handle file. A
# fuzzing tree builds (and instruments) only the readers' own sources.
krv_add_driver_fuzzer(set_id_fuzzer CORPUS set_id
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/set_id_parts.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/client/system_utils.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/client/device_utility.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/client/pe_version.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/manager/module_log.cpp
  READER_LIBS krv_devicecore_headers krv_platform PkgConfig::LOG4CPLUS)
krv_add_driver_fuzzer(handle_file_fuzzer CORPUS handle_file
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/handle_file.cpp
  READER_LIBS nlohmann_json::nlohmann_json)
