# FlashTool's one read of the firmware archive, by archive size.
if(TARGET krv_flashtool)
  krv_add_bench(flashtool_archive_copy_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/flashtool_archive_copy_bench.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
    LIBS krv_flashtool)
endif()
