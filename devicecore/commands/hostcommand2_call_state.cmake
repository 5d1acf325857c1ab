# The newer host command's call control and its store of device state.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_call_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_internal.cpp)

krv_add_test(hostcommand_call_state_test LABELS hostcommand TSAN
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_call_control_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_internal_test.cpp
  LIBS krv_devicecore)
