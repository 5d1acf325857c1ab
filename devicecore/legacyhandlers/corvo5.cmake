# Corvo5: the host command and the event decoder, with the Brisk and Halcyon
# decoders that only silence the volume keys.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/corvo5_command.cpp)
krv_family_test(corvo5_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_command_test.cpp)
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/corvo5_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brisk_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halcyon_event.cpp)
krv_family_test(corvo5_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_event_test.cpp)
krv_family_test(brisk_halcyon_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisk_event_test.cpp)
