# Device access: the backend interface, the Linux hidraw backend and the
# simulated one, chosen at run time by KRV_SIM_SCENARIO.
target_sources(krv_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hid_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidraw_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interface_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_strings.cpp)
# libusb reads the indexed string descriptors that hidraw cannot.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_link_libraries(krv_platform PUBLIC PkgConfig::LIBUDEV PkgConfig::LIBUSB)

# Gives the logged-in user access to the maker's hidraw nodes.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-korvane-hid.rules DESTINATION lib/udev/rules.d)

krv_add_test(hid_backend_test LABELS hidaccess TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_backend_test.cpp
  LIBS krv_devicecore)
# The Linux backend is tested against devices that umockdev makes up.
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
if(UMOCKDEV_FOUND)
  krv_add_test(hidraw_backend_test LABELS hidaccess
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidraw_backend_test.cpp
    LIBS krv_devicecore PkgConfig::UMOCKDEV)
endif()
