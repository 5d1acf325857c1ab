# The HID DFU library's DFU file reading: the suffix, its CRC and the image
# length before a download.
krv_add_fuzzer(hidboot_dfu_file_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hidboot_dfu_file_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hidboot_dfu_file
  LABELS hidboot
  LIBS krv_hidboot z)
