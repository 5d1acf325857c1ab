# TIDFU: 1 MiB through the TI boot loader of the simulated TI headset at zero
# latency, with the driver rig's device manager and virtual time.
krv_add_driver_bench(ti_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/ti_bench.cpp SIMS krv_sim_ti)
