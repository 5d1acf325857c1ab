# Firmware archives and their files from outside: the archive's listing and
# extraction, its rules.json, and dfu.config.
krv_add_fuzzer(zip_listing_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/zip_listing_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/zip_listing
  LABELS archive
  LIBS krv_flashmanager)
krv_add_fuzzer(rules_file_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/rules_file_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/rules_file
  LABELS archive
  LIBS krv_flashmanager)
krv_add_fuzzer(dfu_config_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/dfu_config_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dfu_config
  LABELS archive
  LIBS krv_flashmanager)
