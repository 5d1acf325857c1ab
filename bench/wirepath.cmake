# Wirepath packet writing and reading: a setting request and a file-transfer block.
krv_add_bench(wirepath_codec_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_codec_bench.cpp
  LIBS krv_devicecore)
