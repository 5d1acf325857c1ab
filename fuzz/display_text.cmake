# The display listener's reading of the text a display phone sends over the
# HID pipe, and the text a talk press then hands out.
krv_add_fuzzer(display_text_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/display_text_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/display_text
  LABELS events
  LIBS krv_devicecore)
