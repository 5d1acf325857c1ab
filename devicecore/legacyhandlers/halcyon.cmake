# Halcyon
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/halcyon_command.cpp)
krv_family_test(halcyon_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/halcyon_command_test.cpp)
