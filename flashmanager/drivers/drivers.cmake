# The drivers' common frame: registration, log helpers, the start barrier, the
# reply waiter, the report subscription, the time seam and the firmware file's.
target_sources(krv_flashmanager PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/driver_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/firmware_file_seam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reply_waiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_seam.cpp)
# The drivers and their protocols. Each driver enters itself in the handler
# registry while its program or library loads, which nothing else refers to:
# their archive is linked whole, always through krv_dfu_drivers, so a program
# or library that links the drivers has every one of them, however the
# linker or a unity build batches their objects.
add_library(krv_dfu_driver_archive STATIC)
target_link_libraries(krv_dfu_driver_archive PUBLIC krv_flashmanager)
add_library(krv_dfu_drivers INTERFACE)
target_link_libraries(krv_dfu_drivers INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,krv_dfu_driver_archive>")
# A driver's test against device models on the simulated bus: the given
# sources with the rig, the whole-update runner and the test kit, linked with
# the drivers, the device core, the given models and the archive support.
# Threaded, so also built in the ThreadSanitizer tree.
# The rig, the runner and the kit are compiled once, into krv_sim_driver_kit,
# rather than once per test program.
set(KRV_DRIVERS_DIR ${CMAKE_CURRENT_LIST_DIR})
if(KRV_BUILD_TESTS)
  add_library(krv_sim_driver_kit STATIC EXCLUDE_FROM_ALL
    ${KRV_DRIVERS_DIR}/sim_driver_rig.cpp ${KRV_DRIVERS_DIR}/sim_driver_update.cpp
    ${KRV_DRIVERS_DIR}/driver_test_kit.cpp ${KRV_DRIVERS_DIR}/../manager/update_test_support.cpp)
  target_link_libraries(krv_sim_driver_kit PUBLIC krv_dfu_drivers KRVDeviceCore krv_archive_testsupport
    krv_testsupport GTest::gmock Threads::Threads)
  if(KRV_SANITIZE)
    # As the test programs' own code (krv_test_compile_settings).
    target_compile_options(krv_sim_driver_kit PRIVATE -O0)
  endif()
endif()
function(krv_add_sim_driver_test name)
  cmake_parse_arguments(D "" "" "SOURCES;SIMS" ${ARGN})
  krv_add_test(${name} LABELS drivers TSAN
    SOURCES ${D_SOURCES}
    LIBS krv_sim_driver_kit krv_dfu_drivers KRVDeviceCore ${D_SIMS} krv_archive_testsupport)
endfunction()

# Wirepath file-transfer drivers, and the read of a device's version back
# from an update (awaited on their time seam over Wirepath)
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wirepath_transfer_driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_version_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wirepath_ft_answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daskel_dfu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ilo_dfu.cpp)
# The two drivers' file-local names (kFallbackLanguage, kOpenTries, ...) are the same.
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/ilo_dfu.cpp)

krv_add_test(driver_frame_test LABELS flashtool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_frame_test.cpp ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../client/client_test_doubles.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers Boost::filesystem ${CMAKE_DL_LIBS})
if(TARGET driver_frame_test)
  add_dependencies(driver_frame_test FlashManager)
  target_compile_definitions(driver_frame_test PRIVATE KRV_FLASHMANAGER_SO="$<TARGET_FILE:FlashManager>")
endif()
krv_add_test(driver_frame_threads_test LABELS flashtool TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reply_waiter_flood_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_subscription_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../client/client_test_doubles.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers)

# A firmware file that reads short, for each driver that reads its file whole.
krv_add_test(firmware_file_read_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/firmware_file_read_test.cpp ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../client/client_test_doubles.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers)

# QuorvexDFU: audio-chip devices through the linked libQxAudioHid32.so.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/quorvex_dfu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quorvex_status_texts.cpp)
target_include_directories(krv_dfu_driver_archive PUBLIC ${PROJECT_SOURCE_DIR}/qxaudiohid/include)
target_link_libraries(krv_dfu_driver_archive PUBLIC QxAudioHid32)
krv_add_test(quorvex_dfu_test LABELS drivers TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quorvex_dfu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../client/client_test_doubles.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers krv_sim_qxaudio)

# ArdentcHidBoot: Bluetooth-chip devices through libhidBoot.so, loaded by its
# absolute path at run time (nothing links it).
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ardentc_hid_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ardentc_hid_boot.cpp)
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/ardentc_hid_api.cpp ${CMAKE_CURRENT_LIST_DIR}/ardentc_hid_boot.cpp)
krv_add_test(ardentc_hid_boot_test LABELS drivers TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ardentc_hid_boot_test.cpp ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../client/client_test_doubles.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers ${CMAKE_DL_LIBS})
if(TARGET ardentc_hid_boot_test)
  add_library(ardentc_nine_exports MODULE ${CMAKE_CURRENT_LIST_DIR}/ardentc_nine_exports.cpp)
  add_dependencies(ardentc_hid_boot_test hidBoot ardentc_nine_exports)
  target_compile_definitions(ardentc_hid_boot_test PRIVATE KRV_HIDBOOT_SO="$<TARGET_FILE:hidBoot>"
    KRV_NINE_EXPORTS_SO="$<TARGET_FILE:ardentc_nine_exports>")
endif()

# Mirrow bootloader driver: record file, reply check, report connection, driver.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mirrow_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mirrow_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mirrow_dfu.cpp)
target_link_libraries(krv_dfu_driver_archive PUBLIC Boost::filesystem)
krv_add_test(mirrow_protocol_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirrow_protocol_test.cpp
  LIBS krv_dfu_drivers)
krv_add_sim_driver_test(mirrow_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirrow_dfu_test.cpp
  SIMS krv_sim_mirrow)

# Tamber serial DFU and Vny DFU over HID reports, with the rig that runs a
# driver against device models on the simulated bus.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tamber_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tamber_dfu.cpp)
krv_add_sim_driver_test(tamber_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tamber_dfu_test.cpp
  SIMS krv_sim_tamber)
# The serial port's read on a clock of its own (the time seam replaced for
# the whole program), against a simulated device's pty.
krv_add_test(serial_port_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp
  LIBS krv_dfu_drivers krv_sim_serial)

# Vny DFU over HID reports, against the Vny model of sim/dfu.
target_sources(krv_dfu_driver_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vny_dfu.cpp ${CMAKE_CURRENT_LIST_DIR}/vny_reports.cpp)
krv_add_sim_driver_test(vny_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vny_dfu_test.cpp
  SIMS krv_sim_dfu)
# The same suite twice at once, each run pid 1 of a PID namespace of its own,
# both sharing /tmp: the rig's folders are unique in any namespace.
if(TARGET vny_dfu_test)
  add_test(NAME vny_dfu_test_in_two_pid_namespaces
    COMMAND sh ${PROJECT_SOURCE_DIR}/testsupport/pid_namespaces.sh $<TARGET_FILE:vny_dfu_test>
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(vny_dfu_test_in_two_pid_namespaces PROPERTIES LABELS drivers SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# DECT module firmware update (FWU)
include(${CMAKE_CURRENT_LIST_DIR}/fwu/fwu.cmake)

# Wirepath file-transfer drivers on the device manager of libKRVDeviceCore.so
# and a simulated newer headset (built like update_end_to_end_test), alone and
# run by FlashManager; threaded, so also built in the ThreadSanitizer tree.
if(KRV_BUILD_TESTS)
  add_executable(wirepath_drivers_test
    ${CMAKE_CURRENT_LIST_DIR}/wirepath_drivers_test.cpp ${CMAKE_CURRENT_LIST_DIR}/wirepath_update_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../manager/update_end_to_end_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_run_rig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp)
  target_link_libraries(wirepath_drivers_test PRIVATE
    krv_archive_testsupport krv_dfu_drivers KRVDeviceCore krv_devicecore_headers krv_sim_headset krv_platform
    ZLIB::ZLIB krv_test_main Threads::Threads)
  target_include_directories(wirepath_drivers_test PRIVATE ${PROJECT_SOURCE_DIR})
  krv_test_compile_settings(wirepath_drivers_test)
  set(wirepath_drivers_labels wpdrivers)
  if(KRV_SANITIZE STREQUAL "thread")
    list(APPEND wirepath_drivers_labels tsan)
    add_dependencies(krv_threaded_tests wirepath_drivers_test)
  endif()
  gtest_discover_tests(wirepath_drivers_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST wirepath_drivers_test_TESTS
    PROPERTIES TIMEOUT 300
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Labels once the cases are known (a list in PROPERTIES would be split).
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/wirepath_drivers_test_labels.cmake"
    "if(wirepath_drivers_test_TESTS)\n  set_tests_properties(\${wirepath_drivers_test_TESTS} PROPERTIES LABELS \"${wirepath_drivers_labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/wirepath_drivers_test_labels.cmake")
endif()

# Gantry base stations: the four targets over one command exchange, against
# the Gantry model of sim/gantry.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gantry_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gantry_dfu.cpp)
# Its file-local kVendorId is also FwuApiDFU's.
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/gantry_dfu.cpp)
krv_add_sim_driver_test(gantry_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gantry_dfu_test.cpp
  SIMS krv_sim_gantry)

# ArdentcHidBoot against the simulated Bluetooth-chip headset, libhidBoot.so
# loaded from beside the test program as the product loads it.
krv_add_test(ardentc_headset_test LABELS drivers TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ardentc_headset_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_driver_rig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
  LIBS krv_dfu_drivers KRVDeviceCore krv_sim_ardentc z)
if(TARGET ardentc_headset_test)
  add_dependencies(ardentc_headset_test hidBoot)
endif()

# QuorvexDFU and ArdentcHidBoot through FlashManager on the simulated bus.
krv_add_test(partner_drivers_run_test LABELS drivers TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/partner_drivers_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sim_driver_rig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver_test_kit.cpp ${CMAKE_CURRENT_LIST_DIR}/../manager/update_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../manager/update_run_rig.cpp
  LIBS krv_dfu_drivers KRVDeviceCore krv_sim_ardentc krv_sim_qxaudio krv_archive_testsupport z)
if(TARGET partner_drivers_run_test)
  add_dependencies(partner_drivers_run_test hidBoot)
endif()

# AD05DFU: the AD05 chip's firmware as acknowledged output reports, against
# the chip of sim/ad05.
target_sources(krv_dfu_driver_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ad05_dfu.cpp ${CMAKE_CURRENT_LIST_DIR}/ad05_ack.cpp)
krv_add_sim_driver_test(ad05_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ad05_dfu_test.cpp
  SIMS krv_sim_ad05)

# FwuTuningDFU: a "SetNvs" tuning file written byte by byte over the HID pipe.
target_sources(krv_dfu_driver_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tuning_file.cpp)
krv_add_test(tuning_file_test LABELS drivers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tuning_file_test.cpp
  LIBS krv_dfu_drivers)
target_sources(krv_dfu_driver_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fwu_tuning_dfu.cpp ${CMAKE_CURRENT_LIST_DIR}/tuning_reply.cpp)
krv_add_sim_driver_test(fwu_tuning_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_tuning_dfu_test.cpp
  SIMS krv_sim_headset)

# DSPTuningDFU: a tuning file into the device's tuning-file directory through
# the DSP tuning commands of the host command.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dsp_tuning_dfu_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_tuning_dfu.cpp)
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/dsp_tuning_dfu.cpp)

# TIDFU: the TI boot loader over the HID pipe reports.
target_sources(krv_dfu_driver_archive PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ti_dfu.cpp ${CMAKE_CURRENT_LIST_DIR}/ti_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ti_image_header.cpp)
# Its file-local names are the boot loader's (kEnterDfu, ...), as a neighbour's are.
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/ti_dfu.cpp)
krv_add_sim_driver_test(ti_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ti_dfu_test.cpp
  SIMS krv_sim_ti)
# The drivers that wait for a device they reset to come back, behind a held
# notifier thread.
krv_add_sim_driver_test(driver_return_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_return_test.cpp
  SIMS krv_sim_ti krv_sim_gantry)
krv_add_sim_driver_test(dsp_tuning_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dsp_tuning_dfu_test.cpp
  SIMS krv_sim_headset)

# LiskDFU (Intel HEX over raw HID reports) and SetID, against the Lisk model of
# sim/lisk and the simulated newer headset's set-ID store.
target_sources(krv_dfu_driver_archive PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lisk_hex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lisk_dfu_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lisk_dfu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/set_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/set_id_parts.cpp)
# The readers that fuzz targets build on their own: outside the unity
# batches, so that the driver sources keep sharing units as they did.
krv_unity_exclude(krv_dfu_driver_archive ${CMAKE_CURRENT_LIST_DIR}/handle_file.cpp ${CMAKE_CURRENT_LIST_DIR}/set_id_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ti_reply.cpp ${CMAKE_CURRENT_LIST_DIR}/ad05_ack.cpp ${CMAKE_CURRENT_LIST_DIR}/vny_reports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ti_image_header.cpp ${CMAKE_CURRENT_LIST_DIR}/tuning_reply.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wirepath_ft_answer.cpp)
krv_add_sim_driver_test(lisk_dfu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lisk_dfu_test.cpp ${CMAKE_CURRENT_LIST_DIR}/lisk_hex_test.cpp ${CMAKE_CURRENT_LIST_DIR}/set_id_test.cpp
  SIMS krv_sim_lisk krv_sim_headset)
if(TARGET lisk_dfu_test)
  target_compile_definitions(lisk_dfu_test PRIVATE KRV_LISK_TESTDATA="${PROJECT_SOURCE_DIR}/testdata/lisk")
endif()
