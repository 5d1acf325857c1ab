# KA70, Tamber, Zephan, Q7 and Lisk host commands, and the families' version texts.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/family_version_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ka70_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tamber_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zephan_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q7_lisk_host_command.cpp)
# Built outside the unity batches: each names its own usages.
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/ka70_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tamber_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/zephan_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/q7_lisk_host_command.cpp)
krv_family_test(ka70_command_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ka70_command_test.cpp)
krv_family_test(display_settings_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tamber_command_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/zephan_command_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/q7_lisk_host_command_test.cpp)
# The KA70 decoder (its volume repeat runs on a thread of its own).
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/ka70_event.cpp)
krv_family_test(ka70_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ka70_event_test.cpp)
