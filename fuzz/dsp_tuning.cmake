# The DSP tuning-file check and its block split. A fuzzing tree builds (and
# instruments) only the file code.
if(KRV_FUZZ)
  add_library(krv_fuzz_dsp_tuning STATIC ${PROJECT_SOURCE_DIR}/flashmanager/drivers/dsp_tuning_dfu_file.cpp)
  target_include_directories(krv_fuzz_dsp_tuning PUBLIC ${PROJECT_SOURCE_DIR})
  set(krv_dsp_tuning_fuzz_libs krv_fuzz_dsp_tuning)
else()
  set(krv_dsp_tuning_fuzz_libs krv_flashmanager)
endif()
krv_add_fuzzer(dsp_tuning_file_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/dsp_tuning_file_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/dsp_tuning_file
  LABELS drivers
  LIBS ${krv_dsp_tuning_fuzz_libs})
