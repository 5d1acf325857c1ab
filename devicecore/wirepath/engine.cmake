# The Wirepath engine of a device: the settings object, its exchanges with the
# device, version negotiation and metadata, the receive and send paths.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_output_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_exchange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_negotiation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_transport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_unsupported.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_known_ids.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_packet_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_wait_clock.cpp)

# The engine against the simulated Wirepath device (sim/wirepath); every test
# runs a delivery thread, so all of them also run under ThreadSanitizer.
krv_add_test(wirepath_engine_test LABELS wirepath TSAN
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_device_settings_threads_test.cpp
  LIBS krv_devicecore krv_sim_wirepath)
