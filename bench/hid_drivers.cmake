# The first four HID and serial firmware drivers: the Mirrow record reader
# with its CRC over 4 MiB beside srec_cat's, and 1 MiB through Gantry, Tamber
# (pty) and Vny against their device models on the simulated bus, with the
# driver rig's device manager and virtual time.
if(KRV_BUILD_BENCH AND NOT KRV_SANITIZE)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  set(krv_hid_drivers_dir ${PROJECT_SOURCE_DIR}/flashmanager)
  krv_add_bench(hid_drivers_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_drivers_bench.cpp ${krv_hid_drivers_dir}/drivers/sim_driver_rig.cpp
      ${krv_hid_drivers_dir}/drivers/driver_test_kit.cpp ${krv_hid_drivers_dir}/manager/update_test_support.cpp
    LIBS krv_flashmanager KRVDeviceCore krv_sim_gantry krv_sim_tamber krv_sim_dfu GTest::gtest Boost::filesystem)
endif()
