# The DECT module update: serving a 4 MiB .fwu image to a module that answers
# at once, and CRC-32 over 4 MiB.
krv_add_bench(fwu_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_bench.cpp ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_test_files.cpp
  LIBS krv_flashmanager)
