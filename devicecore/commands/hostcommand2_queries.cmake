# The newer host command's value settings, headset, line and battery queries
# and serial numbers over the HID pipe.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_serial.cpp)

krv_add_test(hostcommand_queries_test LABELS hostcommand TSAN
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_queries_test.cpp
  LIBS krv_devicecore krv_sim_headset)
krv_add_test(hostcommand_queries_end_to_end_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_queries_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
