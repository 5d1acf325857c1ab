# The slot sweep over every family command.
krv_family_test(family_slot_sweep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/family_slot_sweep_test.cpp)
