# The newer host command's raw reports, serial numbers, password and feature
# lock; switches and the packed usage 0xAA; data kinds and Quillon messages;
# display switches and mobile calls.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_raw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_switches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_data_kinds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_display.cpp)

krv_add_test(hostcommand_raw_switches_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_raw_switches_test.cpp
  LIBS krv_devicecore krv_sim_headset)
