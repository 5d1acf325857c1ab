# The PE file-version reader, which the process watcher runs on the program
# file of any process. A fuzzing tree builds (and instruments) only the
# reader's own source.
if(KRV_FUZZ)
  krv_add_fuzzer(pe_version_fuzzer
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/pe_version_fuzzer.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pe_version
    LABELS flashclient)
  target_sources(pe_version_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/flashmanager/client/pe_version.cpp)
  target_include_directories(pe_version_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
else()
  krv_add_fuzzer(pe_version_fuzzer
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/pe_version_fuzzer.cpp
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pe_version
    LABELS flashclient
    LIBS krv_flashmanager)
endif()
