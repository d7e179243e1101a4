# The drive's Settings page (Qt).
add_library(packetwriting_shell_settings STATIC
  ${CMAKE_CURRENT_LIST_DIR}/PropPageDlg.cpp ${CMAKE_CURRENT_LIST_DIR}/PropPageDlg.h)
target_include_directories(packetwriting_shell_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(packetwriting_shell_settings PUBLIC packetwriting_client packetwriting_ui base_ui base_vclutil device_dialogs device_hw
  platform_win_dialogs Qt6::Widgets)
orv_warnings(packetwriting_shell_settings)
