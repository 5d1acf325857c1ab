# Brisk, with what the Brisk, Halcyon and Ferrow commands share: the
# protection settings of feature value 0xAA and the families' version texts.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/brisk_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protection_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/family_version_text.cpp)
krv_family_test(brisk_command_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisk_command_test.cpp)
