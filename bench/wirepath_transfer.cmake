# The host's share of a firmware update: a 1 or 8 MiB Wirepath file transfer to the
# simulated device's file store, answered without delay.
krv_add_bench(wirepath_transfer_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_transfer_bench.cpp
  LIBS krv_devicecore krv_sim_wirepath)

# Each file-transfer driver's block engine (DaskelDFU, IloDFU) writing 1 MiB to
# the simulated newer headset, found by the device manager of libKRVDeviceCore.so.
if(KRV_BUILD_BENCH AND NOT KRV_SANITIZE)
  krv_add_bench(wirepath_transfer_driver_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_transfer_driver_bench.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
    LIBS krv_dfu_drivers KRVDeviceCore krv_devicecore_headers krv_sim_headset krv_platform)
endif()
