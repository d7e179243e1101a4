# Message boxes, disc sizes, progress and status windows, shared controls, view objects, the
# folder browser and the settings dialog. Forms are .ui files beside their sources (AUTOUIC).
set(_base_ui_sources
  MsgBoxes.cpp MsgBoxes.h
  VCDSizes.cpp VCDSizes.h
  TaskWindows.cpp TaskWindows.h
  WriteProgressForm.cpp WriteProgressForm.h WriteProgressForm.ui
  DWRStat.cpp DWRStat.h
  OperationStatusForm.cpp OperationStatusForm.h OperationStatusForm.ui
  ISOProgressForm.cpp ISOProgressForm.h ISOProgressForm.ui
  CloseSessionDlg.cpp CloseSessionDlg.h CloseSessionDlg.ui
  ExtControls.cpp ExtControls.h
  OleDrop.cpp OleDrop.h
  SHUtil.cpp SHUtil.h
  ViewData.cpp ViewData.h
)
add_library(base_ui STATIC ${_base_ui_sources})
target_include_directories(base_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_ui PUBLIC platform_win_dialogs platform_vcl Qt6::Widgets)
set_target_properties(base_ui PROPERTIES AUTOUIC ON AUTOMOC ON)
orv_warnings(base_ui)
target_link_libraries(base INTERFACE base_ui)

# The application settings and the settings dialog (on the settings persistence and the tools).
add_library(base_ui_settings STATIC Settings.cpp Settings.h SettingsDlg.ui)
target_include_directories(base_ui_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_ui_settings PUBLIC base_ui base_settings base_tools Qt6::Widgets Qt6::Multimedia)
set_target_properties(base_ui_settings PROPERTIES AUTOUIC ON AUTOMOC ON)
orv_warnings(base_ui_settings)
target_link_libraries(base INTERFACE base_ui_settings)

# The property-sheet base and the device query dialogs (on the hardware-access interfaces).
add_library(base_ui_device STATIC DeviceQueryDlgs.cpp DeviceQueryDlgs.h PropForm.ui QueryCDDlg.ui SlotStatusDlg.ui)
target_include_directories(base_ui_device PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_ui_device PUBLIC base_ui device_hw platform_orvhw platform_com Qt6::Widgets)
set_target_properties(base_ui_device PROPERTIES AUTOUIC ON AUTOMOC ON)
orv_warnings(base_ui_device)
target_link_libraries(base INTERFACE base_ui_device)
