# SFS image walk and upgrade plan.
krv_add_fuzzer(sfs_image_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/sfs_image_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sfs_image
  LABELS qxaudiohid
  LIBS qxaudiohid_core)
