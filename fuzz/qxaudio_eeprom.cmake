# The audio-chip library's reading of what a chip's EEPROM holds (detection,
# strings, serial number) and of an EEPROM contents file it is given, end to
# end against a simulated chip.
krv_add_fuzzer(qxaudio_eeprom_fuzzer
  SOURCE ${CMAKE_CURRENT_LIST_DIR}/qxaudio_eeprom_fuzzer.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/qxaudio_eeprom
  LABELS qxaudiohid
  LIBS qxaudiohid_core krv_sim_qxaudio)
