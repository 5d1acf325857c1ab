# The HID-pipe decoder: frames from a display device reassembled into call
# messages.
krv_add_fuzzer(hid_pipe_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hid_pipe_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hid_pipe
  LABELS hidaccess
  LIBS krv_devicecore)
