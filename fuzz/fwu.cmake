# The DECT module update: its firmware file readers with ReadRange and
# matching, and the update object's receive side (report reassembly, mails in
# each state). Built from the update library's own sources, which need only
# the platform layer and the drivers' time seam.
set(krv_fwu_fuzz_sources
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_checksums.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_context.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_files.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_framing.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_mails.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_log.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_api.cpp
  ${PROJECT_SOURCE_DIR}/flashmanager/drivers/time_seam.cpp)
krv_add_fuzzer(fwu_files_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fwu_files_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fwu_files
  LABELS drivers
  LIBS krv_platform)
krv_add_fuzzer(fwu_mails_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fwu_mails_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fwu_mails
  LABELS drivers
  LIBS krv_platform)
foreach(target fwu_files_fuzzer fwu_files_fuzzer_replay fwu_mails_fuzzer fwu_mails_fuzzer_replay)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${krv_fwu_fuzz_sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
endforeach()
foreach(target fwu_mails_fuzzer fwu_mails_fuzzer_replay)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_test_files.cpp)
  endif()
endforeach()
