# Orvel (built outside the unity batches: its usage names are its own).
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/orvel_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_settings.cpp)
krv_family_test(orvel_command_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_command_test.cpp)
krv_family_test(orvel_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_settings_test.cpp)
# The Orvel decoder, its records and the Orvel listener.
krv_family_sources(${CMAKE_CURRENT_LIST_DIR}/orvel_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_device_listener.cpp)
krv_family_test(orvel_event_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_event_test.cpp)
krv_family_test(orvel_device_listener_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_device_listener_test.cpp)
krv_family_test(orvel_event_end_to_end_test TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_event_end_to_end_test.cpp)
if(TARGET orvel_event_end_to_end_test)
  target_compile_definitions(orvel_event_end_to_end_test PRIVATE
    KRV_FAMILIES_SCENARIO="${PROJECT_SOURCE_DIR}/sim/scenarios/families.json")
endif()
