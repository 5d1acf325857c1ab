# The VEXA update service's reading of a package it is given: the USB DFU
# suffix whose device release number is the version the device is updated to.
krv_add_fuzzer(vexa_package_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/vexa_package_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/vexa_package
  LABELS vexa
  LIBS krv_updateservice)
