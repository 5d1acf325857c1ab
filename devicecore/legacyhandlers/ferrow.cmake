# Ferrow
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/ferrow_host_command.cpp)
krv_family_test(ferrow_host_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ferrow_host_command_test.cpp)
