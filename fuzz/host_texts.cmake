# Readers of what the machine and the other programs hand over: the hive's
# values files, the process and service files of /proc and the run folder,
# the serial ports' product strings, the recovery folder's file names,
# FlashTool's arguments, the update service's child output, and the text
# conversions they share.
krv_add_fuzzer(registry_values_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/registry_values_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/registry_values
  LABELS vexa
  LIBS krv_platform)
krv_add_fuzzer(proc_texts_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/proc_texts_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/proc_texts
  LABELS vexa flashclient
  LIBS krv_platform)
krv_add_fuzzer(text_convert_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/text_convert_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/text_convert
  LABELS runtime
  LIBS krv_platform)
krv_add_fuzzer(serial_ports_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/serial_ports_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/serial_ports
  LABELS flashclient
  LIBS krv_flashmanager)
krv_add_fuzzer(recovery_names_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/recovery_names_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/recovery_names
  LABELS flashmanager
  LIBS krv_flashmanager)
krv_add_fuzzer(flashtool_arguments_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/flashtool_arguments_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/flashtool_arguments
  LABELS flashtool
  LIBS krv_flashtool)
krv_add_fuzzer(update_child_output_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/update_child_output_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/update_child_output
  LABELS vexa
  LIBS krv_updateservice)
# The services' settings from the hive: each value used, or named and the
# default used.
krv_add_fuzzer(hive_settings_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hive_settings_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hive_settings
  LABELS vexa
  LIBS krv_devlog_agent krv_updateservice)
