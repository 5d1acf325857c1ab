# The Mirrow bootloader's record file reader, reply unescaping and reply check.
# A fuzzing tree builds (and instruments) only the reader's own sources.
if(KRV_FUZZ)
  add_library(krv_fuzz_mirrow STATIC
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/mirrow_protocol.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/driver_log.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/manager/module_log.cpp)
  target_include_directories(krv_fuzz_mirrow PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(krv_fuzz_mirrow PUBLIC krv_devicecore_headers Boost::filesystem)
  set(krv_mirrow_fuzz_libs krv_fuzz_mirrow)
else()
  set(krv_mirrow_fuzz_libs krv_flashmanager Boost::filesystem)
endif()
krv_add_fuzzer(mirrow_records_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/mirrow_records_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mirrow_records
  LABELS drivers
  LIBS ${krv_mirrow_fuzz_libs})
