# Corvo: the dongle's host command and event decoder.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/corvo_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corvo_event.cpp)
krv_family_test(corvo_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo_command_test.cpp)
# The decoder's tests run reports through the device's reader thread.
krv_family_test(corvo_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo_event_test.cpp)
