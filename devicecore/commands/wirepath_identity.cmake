# The headset's identity and versions over Wirepath, end to end: the device
# manager finds a simulated newer headset and the caller reaches its Wirepath
# engine through the newer command, as the update manager's client does.
krv_add_test(wirepath_identity_end_to_end_test LABELS wirepath TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wirepath_identity_end_to_end_test.cpp
  LIBS krv_devicecore krv_sim_headset)
