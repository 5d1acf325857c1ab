# KRVHID report parsing, the capability lists and the mapping of layer results.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capabilities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hidal_parsing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/to_dm_result.cpp)

krv_add_test(hidal_parsing_test LABELS hidparser
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/capabilities_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hidal_parsing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/to_dm_result_test.cpp
  LIBS krv_devicecore)
