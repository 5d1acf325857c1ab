# The newer host command's peripheral-device queries, advanced settings, DSP
# tuning channel with the tuning-file version, and product identity with the
# extended settings.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_peripheral.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_advanced.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_dsp_tuning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_identity.cpp)

krv_add_test(hostcommand_identity_test LABELS hostcommand TSAN
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_advanced_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_identity_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_host_command2_dsp_tuning_test.cpp
  LIBS krv_devicecore krv_sim_headset)
