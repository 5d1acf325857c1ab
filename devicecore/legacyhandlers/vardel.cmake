# Vardel
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vardel_command.cpp)
krv_family_test(vardel_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vardel_command_test.cpp)
# The vendor-page usage lists of the family decoders, and the Vardel decoder.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/usage_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vardel_event.cpp)
krv_family_test(usage_list_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/usage_list_test.cpp)
krv_family_test(vardel_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vardel_event_test.cpp)
