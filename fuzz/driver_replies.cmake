# Device replies as the update drivers read them, one target over a table of
# readers. A fuzzing tree builds (and instruments) only the readers' sources.
krv_add_driver_fuzzer(driver_replies_fuzzer CORPUS driver_replies
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/gantry_protocol.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/ti_reply.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/ad05_ack.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/vny_reports.cpp)
