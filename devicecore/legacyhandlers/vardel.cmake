# Vardel
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vardel_command.cpp)
krv_add_test(vardel_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vardel_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
# The vendor-page usage lists of the family decoders, and the Vardel decoder.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/usage_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vardel_event.cpp)
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/usage_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vardel_event.cpp)
krv_add_test(usage_list_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usage_list_test.cpp
  LIBS krv_devicecore krv_sim_families)
krv_add_test(vardel_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vardel_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
