# The slot sweep over every family command.
krv_family_test(family_slot_sweep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/family_slot_sweep_test.cpp
          ${PROJECT_SOURCE_DIR}/devicecore/manager/manager_test_support.cpp)
if(TARGET family_slot_sweep_test)
  target_compile_definitions(family_slot_sweep_test PRIVATE KRV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
endif()
