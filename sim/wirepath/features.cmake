# Device-side parts of the simulated Wirepath device (wirepath_feature.h): the
# per-line call-routing settings, device management, the file store and the
# headset's single-value settings, status and call commands.
target_sources(krv_sim_wirepath PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/call_routing_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_management_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headset_settings.cpp)

# DSP tuning channel (command 0x0301) and its tuning-file directory.
target_sources(krv_sim_wirepath PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tuning_responder.cpp)
krv_add_test(sim_tuning_responder_test LABELS wirepath
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuning_responder_test.cpp
  LIBS krv_sim_wirepath krv_platform)

krv_add_test(sim_wirepath_parts_test LABELS wirepath
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_parts_test.cpp
  LIBS krv_sim_wirepath krv_platform)
