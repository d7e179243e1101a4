# The dialog service: every message box and file or folder dialog of the suite, on Qt Core; the
# windows that show them to a user are installed by the window library (base/ui).
add_library(platform_win_dialogs STATIC DialogService.cpp DialogService.h)
target_include_directories(platform_win_dialogs PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_win_dialogs PUBLIC Qt6::Core Threads::Threads platform_vcl_qt)
orv_warnings(platform_win_dialogs)
