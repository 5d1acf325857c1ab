# The environment's one reader, handed made-up environments through its
# test seam: what it reads, withholds and refuses.
krv_add_fuzzer(environment_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/environment_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/environment
  LABELS vexa flashtool
  LIBS krv_platform)
