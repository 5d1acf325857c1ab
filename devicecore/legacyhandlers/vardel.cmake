# Vardel
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vardel_command.cpp)
krv_add_test(vardel_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vardel_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
