# The DSP tuning-file check and its block split. A fuzzing tree builds (and
# instruments) only the file code.
krv_add_driver_fuzzer(dsp_tuning_file_fuzzer CORPUS dsp_tuning_file
  READER ${PROJECT_SOURCE_DIR}/flashmanager/drivers/dsp_tuning_dfu_file.cpp)
