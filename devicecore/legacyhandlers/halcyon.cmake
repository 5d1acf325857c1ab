# Halcyon
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/halcyon_command.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/halcyon_command.cpp)
krv_add_test(halcyon_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/halcyon_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
