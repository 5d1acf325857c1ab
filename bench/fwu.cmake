# The DECT module update: serving a 4 MiB .fwu image to a module that answers
# at once, and CRC-32 over 4 MiB. Built from the update library's own sources
# (platform layer and the drivers' time seam only).
krv_add_bench(fwu_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fwu_bench.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_test_files.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_checksums.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_context.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_files.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_framing.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_mails.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_log.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_api.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/time_seam.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/temp_dir.cpp
  LIBS krv_platform)
if(TARGET fwu_bench)
  target_include_directories(fwu_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
