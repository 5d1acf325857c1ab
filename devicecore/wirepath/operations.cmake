# The setting and command operations of the Wirepath settings object: the
# frame they share, call-routing settings, file transfer, device management,
# the single-value settings, headset status and call control.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wp_operation_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_call_routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_file_transfer_codes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_file_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_management.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_value_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_headset_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_call_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_stored_values.cpp)
# Audio intelligence, feature lock, Vellum data, firmware version and DSP tuning.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wp_audio_intelligence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_vellum_tuning.cpp
  # headset identity and versions
  ${CMAKE_CURRENT_LIST_DIR}/wp_headset_identity.cpp)
# Compiled on their own, so that the unity batches of the files before them
# stay as they were.
krv_unity_exclude(krv_devicecore
  ${CMAKE_CURRENT_LIST_DIR}/wp_value_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_headset_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_call_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_device_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_stored_values.cpp
  # audio intelligence, feature lock, Vellum data, firmware version and DSP tuning
  ${CMAKE_CURRENT_LIST_DIR}/wp_audio_intelligence.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_vellum_tuning.cpp
  # headset identity and versions
  ${CMAKE_CURRENT_LIST_DIR}/wp_headset_identity.cpp)

krv_add_test(wirepath_operations_test LABELS wirepath
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wp_operations_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_file_transfer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_call_routing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_device_management_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_operation_positions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_answer_checks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_headset_settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_device_identity_test.cpp
    # Vellum data, feature lock and DSP tuning
    ${CMAKE_CURRENT_LIST_DIR}/wp_vellum_tuning_test.cpp
  LIBS krv_devicecore krv_sim_wirepath)
krv_unity_exclude(wirepath_operations_test ${CMAKE_CURRENT_LIST_DIR}/wp_answer_checks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_headset_settings_test.cpp ${CMAKE_CURRENT_LIST_DIR}/wp_device_identity_test.cpp
  # Vellum data, feature lock and DSP tuning
  ${CMAKE_CURRENT_LIST_DIR}/wp_vellum_tuning_test.cpp)
