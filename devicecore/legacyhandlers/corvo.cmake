# Corvo: the dongle's host command.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/corvo_command.cpp)
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/corvo_command.cpp)
krv_add_test(corvo_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
