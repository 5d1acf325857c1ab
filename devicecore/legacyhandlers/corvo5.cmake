# Corvo5: the host command and the event decoder, with the Brisk and Halcyon
# decoders that only silence the volume keys.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/corvo5_command.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/corvo5_command.cpp)
krv_add_test(corvo5_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/corvo5_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brisk_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/halcyon_event.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/corvo5_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/brisk_event.cpp ${CMAKE_CURRENT_LIST_DIR}/halcyon_event.cpp)
krv_add_test(corvo5_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
krv_add_test(brisk_halcyon_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisk_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
