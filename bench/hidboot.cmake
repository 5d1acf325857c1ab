# The HID DFU library: download and backup against the simulated device, and the file CRC.
krv_add_bench(hidboot_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidboot_bench.cpp ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
  LIBS krv_hidboot krv_sim_dfu)
