# The reading of a device's voice-prompt language (hexadecimal text).
krv_add_driver_fuzzer(device_language_fuzzer
  CORPUS device_language
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/language_text.cpp)
