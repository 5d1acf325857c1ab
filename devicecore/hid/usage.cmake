# The device usage: report-level work on one report type of an open interface.
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/device_usage.cpp)

krv_add_test(device_usage_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_usage_test.cpp LIBS krv_devicecore)
