# The Lisk driver's Intel HEX reader and its command reports. A fuzzing tree
# builds (and instruments) only their own sources.
if(KRV_FUZZ)
  add_library(krv_fuzz_lisk_hex STATIC
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/lisk_hex.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/lisk_dfu_protocol.cpp)
  target_include_directories(krv_fuzz_lisk_hex PUBLIC ${PROJECT_SOURCE_DIR})
  set(krv_lisk_hex_fuzz_libs krv_fuzz_lisk_hex)
else()
  set(krv_lisk_hex_fuzz_libs krv_flashmanager)
endif()
krv_add_fuzzer(lisk_hex_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/lisk_hex_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/lisk_hex
  LABELS drivers
  LIBS ${krv_lisk_hex_fuzz_libs})
