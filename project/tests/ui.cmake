orv_add_gtest(project_ui_tests QT
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UiTest.cpp
  LIBS project_ui
  LABELS gui)
set_target_properties(project_ui_tests PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/project)
