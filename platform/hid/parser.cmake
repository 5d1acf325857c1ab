# The report-descriptor engine: descriptor parser, capability lists and report codec.
target_sources(krv_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/descriptor_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hid_report.cpp)

krv_add_test(hid_parser_test LABELS hidparser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/hid_parser_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hid_report_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows_caps_test.cpp
  LIBS krv_devicecore)
krv_unity_exclude(hid_parser_test ${CMAKE_CURRENT_LIST_DIR}/hid_report_test.cpp)
if(TARGET hid_parser_test)
  target_compile_definitions(hid_parser_test PRIVATE KRV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata")
endif()
