# The first four HID and serial firmware drivers: the Mirrow record reader
# with its CRC over 4 MiB beside srec_cat's, and 1 MiB through Gantry, Tamber
# (pty) and Vny against their device models on the simulated bus, with the
# driver rig's device manager and virtual time.
krv_add_driver_bench(hid_drivers_bench OWN_MAIN SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_drivers_bench.cpp
  SIMS krv_sim_gantry krv_sim_tamber krv_sim_dfu)
