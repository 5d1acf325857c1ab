# Olind, with what the Olind and Tamber display phones' commands share.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/display_device_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/olind_command.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/display_device_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/olind_command.cpp)
krv_add_test(olind_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/olind_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
# The device manager builds the Corvo5 and Olind classes from the sample device table.
krv_add_test(corvo5_olind_end_to_end_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/corvo5_olind_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_families)
if(TARGET corvo5_olind_end_to_end_test)
  target_compile_definitions(corvo5_olind_end_to_end_test PRIVATE KRV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
endif()
