# The Ravik family: RavikCommandBase, RavikCommand, Q7DongleCommand.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ravik_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ravik_text_channel.cpp)
krv_add_test(ravik_command_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ravik_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
# The Ravik decoder.
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ravik_event.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/ravik_event.cpp)
krv_add_test(ravik_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ravik_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
