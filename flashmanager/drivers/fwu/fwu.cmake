# The DECT module firmware update: .fwu/.fws files, checksums, the fwuapi log,
# mails and their report framing, the update object and its driver.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fwu_checksums.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_framing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_mails.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fwu_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../fwu_api_dfu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../language_text.cpp)

krv_add_test(fwu_files_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_files_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fwu_test_files.cpp
  LIBS krv_dfu_drivers)
krv_add_test(fwu_mails_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_mails_test.cpp
  LIBS krv_dfu_drivers)
krv_add_test(fwu_api_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_api_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fwu_test_files.cpp
  LIBS krv_dfu_drivers)
krv_add_test(fwu_api_dfu_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fwu_api_dfu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../../client/client_test_doubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../manager/update_test_support.cpp
  LIBS krv_dfu_drivers)
krv_add_test(fwu_api_dfu_sim_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fwu_api_dfu_sim_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fwu_test_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../sim_driver_rig.cpp ${CMAKE_CURRENT_LIST_DIR}/../driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../manager/update_test_support.cpp
  LIBS krv_dfu_drivers KRVDeviceCore krv_sim_dect)
krv_add_sim_driver_test(fwu_api_dfu_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../fwu_api_dfu_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fwu_test_files.cpp
  SIMS krv_sim_dect)
