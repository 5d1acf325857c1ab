# The host's share of a firmware update: a 1 or 8 MiB Wirepath file transfer to the
# simulated device's file store, answered without delay.
krv_add_bench(wirepath_transfer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_transfer_bench.cpp
  LIBS krv_devicecore krv_sim_wirepath)
