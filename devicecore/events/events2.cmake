# The newer event decoder with its Wirepath segment buffer.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wirepath_segment_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_usages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_reports.cpp)
# Each keeps file-local names of its own (page, logger, tables).
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_usages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_reports.cpp)

krv_add_test(base_device_events2_test LABELS events TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_wirepath_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base_device_events2_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
