# Orvel (built outside the unity batches: its usage names are its own).
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/orvel_command.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/orvel_command.cpp TARGET_DIRECTORY krv_devicecore
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
krv_add_test(orvel_command_test LABELS families tsan
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
