# Firmware archive extraction beside Info-ZIP's unzip on the same archive.
if(TARGET krv_archive_testsupport)
  krv_add_bench(archive_extract_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_extract_bench.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
    LIBS krv_archive_testsupport)
endif()
