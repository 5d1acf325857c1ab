# Tamber's serial reply reader: sync, header, expected command, payload.
# A fuzzing tree builds (and instruments) only the packet code.
krv_add_driver_fuzzer(tamber_replies_fuzzer CORPUS tamber_replies
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/tamber_protocol.cpp
  READER_LIBS krv_devicecore_headers Boost::system)
