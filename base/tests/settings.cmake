orv_add_gtest(base_settings_tests QT SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AppSettTest.h ${CMAKE_CURRENT_LIST_DIR}/AppSettTest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DWRSettTest.cpp
  LIBS base_settings platform_win_paths Qt6::Widgets LABELS gui)
set_target_properties(base_settings_tests PROPERTIES AUTOMOC ON)
