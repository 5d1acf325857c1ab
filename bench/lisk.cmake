# LiskDFU: the HEX reader over a 4 MiB image beside srec_cat reading the same
# file, and 1 MiB through the driver against the simulated Lisk device.
if(KRV_BUILD_BENCH AND NOT KRV_SANITIZE)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  set(krv_lisk_bench_dir ${PROJECT_SOURCE_DIR}/flashmanager)
  krv_add_bench(lisk_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lisk_bench.cpp ${krv_lisk_bench_dir}/drivers/sim_driver_rig.cpp
      ${krv_lisk_bench_dir}/drivers/driver_test_kit.cpp ${krv_lisk_bench_dir}/manager/update_test_support.cpp
    LIBS krv_flashmanager KRVDeviceCore krv_sim_lisk GTest::gtest Boost::filesystem)
endif()
