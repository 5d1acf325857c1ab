# What the hidraw backend makes of a node's sysfs folders, through libudev on
# a made-up /sys that umockdev's preloaded library shows it.
krv_add_fuzzer(hid_sysfs_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hid_sysfs_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/testsupport/umockdev_preload.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hid_sysfs
  LABELS hidaccess
  LIBS krv_platform)
