# The mount table reader of the walk that root's paths pass.
krv_add_fuzzer(mountinfo_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/mountinfo_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/mountinfo
  LABELS vexa flashtool
  LIBS krv_platform)
