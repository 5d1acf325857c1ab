# What the tuning, Wirepath transfer and TI drivers read from a device or a
# given file, one target over a table of readers. A fuzzing tree builds (and
# instruments) only the readers' sources; the Wirepath packet is the device
# core's.
krv_add_driver_fuzzer(driver_inputs_fuzzer CORPUS driver_inputs
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/tuning_reply.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/wirepath_ft_answer.cpp
    ${PROJECT_SOURCE_DIR}/flashmanager/drivers/ti_image_header.cpp
  READER_LIBS krv_devicecore)
