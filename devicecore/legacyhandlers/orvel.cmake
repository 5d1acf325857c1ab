# Orvel (built outside the unity batches: its usage names are its own).
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/orvel_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_settings.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/orvel_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_settings.cpp)
krv_add_test(orvel_command_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_command_test.cpp
  LIBS krv_devicecore krv_sim_families)
krv_add_test(orvel_settings_test LABELS families
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_settings_test.cpp
  LIBS krv_devicecore krv_sim_families)
# The Orvel decoder, its records and the Orvel listener.
target_sources(krv_devicecore PRIVATE ${CMAKE_CURRENT_LIST_DIR}/orvel_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_device_listener.cpp)
krv_unity_exclude(krv_devicecore ${CMAKE_CURRENT_LIST_DIR}/orvel_event.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_event_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orvel_device_listener.cpp)
krv_add_test(orvel_event_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_event_test.cpp
  LIBS krv_devicecore krv_sim_families)
krv_add_test(orvel_device_listener_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_device_listener_test.cpp
  LIBS krv_devicecore krv_sim_families)
krv_add_test(orvel_event_end_to_end_test LABELS families TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/orvel_event_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_families)
if(TARGET orvel_event_end_to_end_test)
  target_compile_definitions(orvel_event_end_to_end_test PRIVATE
    KRV_FAMILIES_SCENARIO="${PROJECT_SOURCE_DIR}/sim/scenarios/families.json")
endif()
