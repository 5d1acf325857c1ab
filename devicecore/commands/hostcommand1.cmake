# The older host command (BaseHostCommand).
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_register.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_host_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_raw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_queries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_moc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_switches.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command_unsupported.cpp)

krv_add_test(hostcommand1_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command_test.cpp
  LIBS krv_devicecore krv_sim_headset)
krv_add_test(hostcommand1_end_to_end_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
krv_add_test(hostcommand1_operations_test LABELS hostcommand TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base_host_command_operations_test.cpp
  LIBS krv_devicecore krv_sim_headset)
