# The DECT module update: its firmware file readers with ReadRange and
# matching, and the update object's receive side (report reassembly, mails in
# each state).
krv_add_fuzzer(fwu_files_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fwu_files_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fwu_files
  LABELS drivers
  LIBS krv_flashmanager)
krv_add_fuzzer(fwu_mails_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/fwu_mails_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/fwu_mails
  LABELS drivers
  LIBS krv_flashmanager)
foreach(target fwu_mails_fuzzer fwu_mails_fuzzer_replay)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/flashmanager/drivers/fwu/fwu_test_files.cpp)
  endif()
endforeach()
