# TIDFU: 1 MiB through the TI boot loader of the simulated TI headset at zero
# latency, with the driver rig's device manager and virtual time.
if(KRV_BUILD_BENCH AND NOT KRV_SANITIZE)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  set(krv_ti_bench_dir ${PROJECT_SOURCE_DIR}/flashmanager)
  krv_add_bench(ti_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ti_bench.cpp ${krv_ti_bench_dir}/drivers/sim_driver_rig.cpp
      ${krv_ti_bench_dir}/drivers/driver_test_kit.cpp ${krv_ti_bench_dir}/manager/update_test_support.cpp
    LIBS krv_flashmanager KRVDeviceCore krv_sim_ti GTest::gtest Boost::filesystem)
endif()
