# Wirepath packet reading (and writing back what was read).
krv_add_fuzzer(wirepath_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/wirepath_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/wirepath
  LABELS wirepath
  LIBS krv_devicecore)
