# The readers of Wirepath answers behind the settings engine's operations,
# against a device that answers each request with fuzzed bytes.
krv_add_fuzzer(wirepath_answers_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/wirepath_answers_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/wirepath_answers
  LABELS wirepath
  LIBS krv_devicecore krv_sim_wirepath)
