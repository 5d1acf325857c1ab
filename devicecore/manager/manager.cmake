# The device manager: getDeviceManager, the handler factory, discovery and the
# support rules, arrival and removal, callbacks.
target_sources(krv_devicecore PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device_decorator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_group.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_id.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager_behavior.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager_callbacks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_manager_notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generic_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handler_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/new_base.cpp)

krv_add_test(devmanager_test LABELS devmanager TSAN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/manager_test_support.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_id_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_group_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_decorator_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/handler_module_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/new_base_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_discovery_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_notifications_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_callbacks_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_storm_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/device_manager_lifetime_test.cpp
  LIBS krv_devicecore)
krv_unity_exclude(devmanager_test ${CMAKE_CURRENT_LIST_DIR}/device_manager_test.cpp)
