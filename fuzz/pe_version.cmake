# The PE file-version reader, which the process watcher runs on the program
# file of any process. The fuzzing tree and the corpus replay alike build
# only the reader's own source.
krv_add_fuzzer(pe_version_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/pe_version_fuzzer.cpp
  SOURCES ${PROJECT_SOURCE_DIR}/flashmanager/client/pe_version.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/pe_version
  LABELS flashclient)
