# Brisk, with what the Brisk, Halcyon and Ferrow commands share: the
# protection settings of feature value 0xAA and the families' version texts.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/brisk_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protection_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/family_version_text.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/brisk_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protection_settings.cpp ${CMAKE_CURRENT_LIST_DIR}/family_version_text.cpp)
krv_add_test(brisk_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/brisk_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
