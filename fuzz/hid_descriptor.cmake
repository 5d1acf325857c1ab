# The report-descriptor engine: parser and report codec over untrusted descriptors.
if(KRV_FUZZ)
  # The fuzzer compiles the engine's sources itself, so that they carry its
  # coverage and sanitizer instrumentation (krv_platform is built without).
  krv_add_fuzzer(hid_descriptor_fuzzer
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor_fuzzer.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hid_descriptor
    LABELS hidparser)
  target_sources(hid_descriptor_fuzzer PRIVATE
    ${PROJECT_SOURCE_DIR}/platform/hid/descriptor_items.cpp
    ${PROJECT_SOURCE_DIR}/platform/hid/hid_parser.cpp
    ${PROJECT_SOURCE_DIR}/platform/hid/hid_report.cpp)
  target_include_directories(hid_descriptor_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
else()
  krv_add_fuzzer(hid_descriptor_fuzzer
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/hid_descriptor_fuzzer.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/hid_descriptor
    LABELS hidparser
    LIBS krv_platform)
endif()
