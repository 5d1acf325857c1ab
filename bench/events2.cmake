# The newer event decoder: a report on the usage-list road, and the joining
# of a 4 KB Wirepath packet from 64-byte segments.
krv_add_bench(events2_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/events2_bench.cpp ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp
  LIBS krv_devicecore krv_sim_headset)
