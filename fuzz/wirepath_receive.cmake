# The Wirepath receive path: input reports joined into messages, filed by the
# engine and matched against a scripted request.
krv_add_fuzzer(wirepath_receive_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/wirepath_receive_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/wirepath_receive
  LABELS wirepath
  LIBS krv_devicecore krv_sim_wirepath)
