# Device texts the kernel relays to the hidraw backend: uevent HID_ID lines,
# removal paths, sysfs strings and USB string descriptors.
krv_add_fuzzer(device_strings_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/device_strings_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/device_strings
  LABELS hidaccess
  LIBS krv_platform)
