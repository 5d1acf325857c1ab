# 1 MiB through AD05DFU against the simulated AD05 chip, with the driver
# rig's device manager and virtual time.
krv_add_driver_bench(ad05_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/ad05_bench.cpp SIMS krv_sim_ad05)
