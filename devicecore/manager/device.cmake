# The device table (Devices.config), the device object and its attributes.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_devices_data.cpp
  # Devices connected behind a base, and the base's Wirepath routing to them.
  ${CMAKE_CURRENT_LIST_DIR}/connected_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_wirepath.cpp)

krv_add_test(device_config_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_config_test.cpp LIBS krv_devicecore)
if(TARGET device_config_test)
  target_compile_definitions(device_config_test PRIVATE KRV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
endif()
krv_add_test(device_attributes_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_attributes_test.cpp LIBS krv_devicecore)
krv_add_test(device_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_test.cpp LIBS krv_devicecore TSAN)
krv_add_test(interface_slots_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interface_slots_test.cpp LIBS krv_devicecore)
# File-local names of their own (report types, ids).
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/connected_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_wirepath.cpp)

# Devices connected behind a base, end to end against the simulated base.
krv_add_test(connected_device_test LABELS hidaccess TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connected_device_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/connected_device_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_wirepath krv_sim_headset)
# One sweep over every slot of the interfaces of the newer command, its
# Wirepath engine, the events, the listeners and the device objects.
krv_add_test(device_slot_sweep_test LABELS devobjects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_slot_sweep_test.cpp ${CMAKE_CURRENT_LIST_DIR}/manager_test_support.cpp
  LIBS krv_devicecore krv_sim_headset)
