# The simulated-bus protocol on both sides: the daemon's reading of a
# client's requests and the client's reading of the daemon's answers and
# events, each over a real socket.
krv_add_fuzzer(busd_daemon_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/busd_daemon_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/busd_daemon
  LABELS vexa
  LIBS krv_sim_busd krv_sim_vexa)
krv_add_fuzzer(busd_client_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/busd_client_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/busd_client
  LABELS vexa
  LIBS krv_sim)
# The one-shot request's answer and what krv-simbus prints of it.
krv_add_fuzzer(simbus_answer_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/simbus_answer_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/simbus_answer
  LABELS vexa tools
  LIBS krv_simbus_answer)
