# Wirepath packets, addresses, routes, elements and payloads. Public headers in
# devicecore/include/krvdevicecore/wirepath/ (FlashManager reads packets too).
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wp_serializable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_element.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_byte_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_type1_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_type2_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_route.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quillon_payload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quillon_payloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_id_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wp_packet.cpp)

krv_add_test(wirepath_codec_test LABELS wirepath
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wp_element_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/quillon_payloads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wp_packet_test.cpp
  LIBS krv_devicecore)
krv_unity_exclude(wirepath_codec_test ${CMAKE_CURRENT_LIST_DIR}/wp_packet_test.cpp)
