# The host-command operation frame, the interface query and the newer host
# command (BaseHostCommand2).
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/host_command_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_command_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output_report_entries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_host_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_unsupported.cpp)

krv_add_test(hostcommand_test LABELS hostcommand TSAN
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/host_command_frame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_command_query_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_device_test.cpp
  LIBS krv_devicecore krv_sim_headset)
krv_add_test(hostcommand_end_to_end_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
