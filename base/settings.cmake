# Settings persistence in the registry (AppSett) and the global and device settings (DWRSett).
add_library(base_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AppSett.cpp ${CMAKE_CURRENT_LIST_DIR}/AppSett.h
  ${CMAKE_CURRENT_LIST_DIR}/DWRSett.cpp ${CMAKE_CURRENT_LIST_DIR}/DWRSett.h)
target_include_directories(base_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_settings PUBLIC platform_registry_qt platform_vcl Qt6::Widgets PRIVATE platform_win_paths)
set_target_properties(base_settings PROPERTIES AUTOMOC ON)
orv_warnings(base_settings)
target_link_libraries(base INTERFACE base_settings)
