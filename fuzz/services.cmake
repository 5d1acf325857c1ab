# The VEXA services' readers of outside input: the log agent's reading of the
# device's answer chunks and of the device-information JSON, and the update
# service's reading of dfu-util's output.
krv_add_fuzzer(devlog_answer_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/devlog_answer_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/devlog_answer
  LABELS vexa
  LIBS krv_devlog_agent)
krv_add_fuzzer(vexa_dfu_util_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/vexa_dfu_util_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vexa_dfu_util
  LABELS vexa
  LIBS krv_updateservice)
