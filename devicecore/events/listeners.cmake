# The device listeners, their records and mute pacing, and the HID-pipe codec
# of the display devices.
set(krv_listener_sources
  ${CMAKE_CURRENT_LIST_DIR}/listener_event_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listener_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paced_mute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialed_key_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_device_listener2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_display_device_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_pipe_data_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_pipe_data_decode.cpp)
target_sources(krv_devicecore PRIVATE ${krv_listener_sources})
# Each keeps file-local names of its own (logger, page, report types).
krv_unity_exclude(krv_devicecore ${krv_listener_sources})

krv_add_test(device_listeners_test LABELS events TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/device_listeners_test.cpp
  LIBS krv_devicecore)

krv_add_test(hid_pipe_codec_test LABELS hidaccess
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_pipe_codec_test.cpp
  LIBS krv_devicecore krv_sim_hidpipe)

krv_add_test(display_listener_end_to_end_test LABELS events TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/display_listener_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_hidpipe)
