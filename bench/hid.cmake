# The report-descriptor engine: parsing a headset descriptor, decoding an input report.
krv_add_bench(hid_parser_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hid_parser_bench.cpp LIBS krv_platform)
