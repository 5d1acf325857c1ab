# Tamber's serial reply reader: sync, header, expected command, payload.
# A fuzzing tree builds (and instruments) only the packet code.
if(KRV_FUZZ)
  add_library(krv_fuzz_tamber STATIC ${PROJECT_SOURCE_DIR}/flashmanager/drivers/tamber_protocol.cpp)
  target_include_directories(krv_fuzz_tamber PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(krv_fuzz_tamber PUBLIC krv_devicecore_headers Boost::system)
  set(krv_tamber_fuzz_libs krv_fuzz_tamber)
else()
  set(krv_tamber_fuzz_libs krv_flashmanager)
endif()
krv_add_fuzzer(tamber_replies_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/tamber_replies_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tamber_replies
  LABELS drivers
  LIBS ${krv_tamber_fuzz_libs})
