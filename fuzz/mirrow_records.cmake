# The Mirrow bootloader's record file reader, reply unescaping and reply check.
krv_add_fuzzer(mirrow_records_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/mirrow_records_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mirrow_records
  LABELS drivers
  LIBS krv_flashmanager Boost::filesystem)
