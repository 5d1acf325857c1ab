# Olind, with what the Olind and Tamber display phones' commands share.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/display_device_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/olind_command.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/display_device_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/olind_command.cpp)
krv_add_test(olind_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/olind_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
