# 1 MiB through AD05DFU against the simulated AD05 chip, with the driver
# rig's device manager and virtual time.
if(KRV_BUILD_BENCH AND NOT KRV_SANITIZE)
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  krv_add_bench(ad05_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ad05_bench.cpp ${PROJECT_SOURCE_DIR}/flashmanager/drivers/sim_driver_rig.cpp
      ${PROJECT_SOURCE_DIR}/flashmanager/drivers/driver_test_kit.cpp
      ${PROJECT_SOURCE_DIR}/flashmanager/manager/update_test_support.cpp
    LIBS krv_flashmanager KRVDeviceCore krv_sim_ad05 GTest::gtest Boost::filesystem)
endif()
