# What the HID DFU library reads from a device: the status report a download
# waits on and the upload blocks of a backup.
krv_add_fuzzer(hidboot_replies_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hidboot_replies_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hidboot_replies
  LABELS hidboot
  LIBS krv_hidboot)
