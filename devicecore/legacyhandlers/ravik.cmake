# The Ravik family: RavikCommandBase, RavikCommand, Q7DongleCommand.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ravik_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ravik_text_channel.cpp)
krv_family_test(ravik_command_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ravik_command_test.cpp)
# The Ravik decoder.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/ravik_event.cpp)
krv_family_test(ravik_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ravik_event_test.cpp)
