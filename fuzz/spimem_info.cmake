# The ZO20805's flash layout from its HEADER blocks.
krv_add_fuzzer(spimem_info_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/spimem_info_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/spimem_info
  LABELS qxaudiohid
  LIBS qxaudiohid_core)
