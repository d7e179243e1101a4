# The project's windows: the property dialog with the disc size frame, and the error log.
add_library(project_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ErrorLogForm.cpp ${CMAKE_CURRENT_LIST_DIR}/ErrorLogForm.h ${CMAKE_CURRENT_LIST_DIR}/ErrorLogForm.ui
  ${CMAKE_CURRENT_LIST_DIR}/VCDSizeFrame.cpp ${CMAKE_CURRENT_LIST_DIR}/VCDSizeFrame.h ${CMAKE_CURRENT_LIST_DIR}/VCDSizeFrame.ui
  ${CMAKE_CURRENT_LIST_DIR}/BootSource.cpp ${CMAKE_CURRENT_LIST_DIR}/BootSource.h
  ${CMAKE_CURRENT_LIST_DIR}/AddFilesProgForm.cpp ${CMAKE_CURRENT_LIST_DIR}/AddFilesProgForm.h
  ${CMAKE_CURRENT_LIST_DIR}/PropFormVCD.cpp ${CMAKE_CURRENT_LIST_DIR}/PropFormVCD.h ${CMAKE_CURRENT_LIST_DIR}/PropFormVCD.ui
  ${CMAKE_CURRENT_LIST_DIR}/ContentsThread.cpp ${CMAKE_CURRENT_LIST_DIR}/ContentsThread.h
  ${CMAKE_CURRENT_LIST_DIR}/DialogQuestions.cpp ${CMAKE_CURRENT_LIST_DIR}/DialogQuestions.h
  ${CMAKE_CURRENT_LIST_DIR}/OverwriteDlgs.cpp ${CMAKE_CURRENT_LIST_DIR}/OverwriteDlgs.h ${CMAKE_CURRENT_LIST_DIR}/OverwriteFilesDlg.ui)
target_include_directories(project_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(project_ui PUBLIC project_model project_datatrack base_ui base_textcodec Qt6::Widgets)
set_target_properties(project_ui PROPERTIES AUTOUIC ON AUTOMOC ON)
orv_warnings(project_ui)
