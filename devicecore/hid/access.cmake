# KRVHID access: open, identity, report writes and reads, path enumeration,
# the report reader and the device notifiers.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_notification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_paths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidal_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_bytes_received.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_reader.cpp)
# On its own, so that the library's unity batches (and the file-local names
# each of them brings together) stay as they were before it came.
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/report_bytes_received.cpp)

krv_add_test(hid_access_test LABELS hidaccess
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidal_access_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_paths_test.cpp
  LIBS krv_devicecore)
krv_add_test(hid_reader_test LABELS hidaccess TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_notification_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/hotplug_storm_test.cpp
  LIBS krv_devicecore)
