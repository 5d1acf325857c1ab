# Corvo: the dongle's host command and event decoder.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/corvo_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corvo_event.cpp)
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/corvo_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corvo_event.cpp)
krv_add_test(corvo_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
# The decoder's tests run reports through the device's reader thread.
krv_add_test(corvo_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
