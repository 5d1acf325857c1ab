# LiskDFU: the HEX reader over a 4 MiB image beside srec_cat reading the same
# file, and 1 MiB through the driver against the simulated Lisk device.
krv_add_driver_bench(lisk_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/lisk_bench.cpp SIMS krv_sim_lisk)
