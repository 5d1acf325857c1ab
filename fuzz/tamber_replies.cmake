# Tamber's serial reply reader: sync, header, expected command, payload.
krv_add_fuzzer(tamber_replies_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/tamber_replies_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tamber_replies
  LABELS drivers
  LIBS krv_flashmanager)
