# The "SetNvs" tuning-file reader of FwuTuningDFU. A fuzzing tree builds (and
# instruments) only the reader.
if(KRV_FUZZ)
  add_library(krv_fuzz_setnvs STATIC ${PROJECT_SOURCE_DIR}/flashmanager/drivers/tuning_file.cpp)
  target_include_directories(krv_fuzz_setnvs PUBLIC ${PROJECT_SOURCE_DIR})
  set(krv_setnvs_fuzz_libs krv_fuzz_setnvs)
else()
  set(krv_setnvs_fuzz_libs krv_flashmanager)
endif()
krv_add_fuzzer(setnvs_reader_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/setnvs_reader_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/setnvs_reader
  LABELS drivers
  LIBS ${krv_setnvs_fuzz_libs})
