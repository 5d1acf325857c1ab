# S37 patch records (check run and chunk collector).
krv_add_fuzzer(s37_records_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/s37_records_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/s37
  LABELS qxaudiohid
  LIBS qxaudiohid_core)
# The same records read from a file: the source's line splitting, then the
# record reader.
krv_add_fuzzer(s37_file_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/s37_file_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/s37_file
  LABELS qxaudiohid
  LIBS qxaudiohid_core)
