# Olind, with what the Olind and Tamber display phones' commands share.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/display_device_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/olind_command.cpp)
krv_family_test(olind_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/olind_command_test.cpp)
# The device manager builds the Corvo5 and Olind classes from the sample device table.
krv_family_test(corvo5_olind_end_to_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_olind_end_to_end_test.cpp)
if(TARGET corvo5_olind_end_to_end_test)
  target_compile_definitions(corvo5_olind_end_to_end_test PRIVATE KRV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
endif()
