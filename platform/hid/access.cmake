# Device access: the backend interface, the Linux hidraw backend and the
# simulated one, chosen at run time by KRV_SIM_SCENARIO.
target_sources(krv_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hid_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidraw_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidraw_enumeration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidraw_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidraw_nodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interface_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_strings.cpp)
# libusb reads the indexed string descriptors that hidraw cannot.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_link_libraries(krv_platform PUBLIC PkgConfig::LIBUDEV PkgConfig::LIBUSB)

# Gives the logged-in user access to the maker's hidraw nodes. Installed where
# udev reads rules (its own udevdir, else /usr/lib/udev), whatever the prefix.
pkg_get_variable(KRV_UDEV_DIR udev udevdir)
if(NOT KRV_UDEV_DIR)
  set(KRV_UDEV_DIR /usr/lib/udev)
endif()
set(KRV_UDEV_RULES_DIR "${KRV_UDEV_DIR}/rules.d" CACHE PATH "Folder the udev rule is installed to")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-korvane-hid.rules DESTINATION ${KRV_UDEV_RULES_DIR})

krv_add_test(hid_backend_test LABELS hidaccess TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_backend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/usb_strings_test.cpp
  LIBS krv_devicecore)
# Inside a PID namespace (a container) the kernel's lock table leaves out a
# lock whose taker has ended; its holder is still named.
if(TARGET hid_backend_test)
  add_test(NAME hidraw_lock_in_two_pid_namespaces
    COMMAND sh ${PROJECT_SOURCE_DIR}/testsupport/pid_namespaces.sh $<TARGET_FILE:hid_backend_test> --gtest_filter=HidrawLock.*)
  set_tests_properties(hidraw_lock_in_two_pid_namespaces PROPERTIES LABELS hidaccess SKIP_RETURN_CODE 77)
endif()
# The Linux backend is tested against devices that umockdev makes up.
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
if(UMOCKDEV_FOUND)
  krv_add_test(hidraw_backend_test LABELS hidaccess
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_backend_test.cpp ${PROJECT_SOURCE_DIR}/testsupport/umockdev_preload.cpp
    LIBS krv_devicecore PkgConfig::UMOCKDEV)
endif()
