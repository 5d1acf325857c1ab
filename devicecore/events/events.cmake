# The older event decoder with its records, query object and HID-pipe seam.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/event_args_builders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_events_reports.cpp)

krv_add_test(base_device_events_test LABELS events TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_device_events_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/base_device_events_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
