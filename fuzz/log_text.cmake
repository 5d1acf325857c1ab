# The escaping of outside text for logs and terminals, and the cut of a
# record to a byte limit.
krv_add_fuzzer(log_text_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/log_text_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/log_text
  LABELS runtime
  LIBS krv_platform)
