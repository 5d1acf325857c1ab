# The report-descriptor engine: parsing a headset descriptor, decoding an input report.
krv_add_bench(hid_parser_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_parser_bench.cpp LIBS krv_platform)

# hidal_get_usages on one input report, logging off and at its default level.
krv_add_bench(hidal_usages_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hidal_usages_bench.cpp ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
  LIBS krv_devicecore)
if(TARGET hidal_usages_bench)
  target_include_directories(hidal_usages_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
