# The older input-report decoder and the family decoders on devices of their
# families' descriptors, one target over a table of decoders.
krv_add_fuzzer(legacy_decoders_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/legacy_decoders_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/legacy_decoders
  LABELS families
  LIBS krv_devicecore krv_sim_families krv_sim_headset)
foreach(target legacy_decoders_fuzzer legacy_decoders_fuzzer_replay)
  if(TARGET ${target})
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/sim_device.cpp)
  endif()
endforeach()
