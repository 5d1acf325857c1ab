# The report-descriptor engine: parser and report codec over untrusted
# descriptors. The fuzzer compiles the engine's sources itself, in the fuzzing
# tree and in the corpus replay alike.
krv_add_fuzzer(hid_descriptor_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/platform/hid/descriptor_items.cpp
    ${PROJECT_SOURCE_DIR}/platform/hid/hid_parser.cpp
    ${PROJECT_SOURCE_DIR}/platform/hid/hid_report.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hid_descriptor
  LABELS hidparser)
