# Command lines of the programs: the tools' shared options, the bus daemon's
# and its script tool's, and the services' verbs.
krv_add_fuzzer(tool_arguments_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/tool_arguments_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/tool_arguments
  LABELS tools
  LIBS krv_tool_options)
krv_add_fuzzer(simbus_arguments_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/simbus_arguments_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/simbus_arguments
  LABELS tools
  LIBS krv_sim_busd)
krv_add_fuzzer(service_verbs_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/service_verbs_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/service_verbs
  LABELS vexa
  LIBS krv_devlog_agent krv_updateservice)
