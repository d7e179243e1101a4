# copyloom's window copying a disc against `clcmd copy` of the same disc, and how long the window's
# event loop stands still meanwhile (not run by the tests).
add_executable(copy_window ${CMAKE_CURRENT_LIST_DIR}/copy_window.cpp)
target_link_libraries(copy_window PRIVATE copier_ui platform_vdrive platform_vcl_qt device_hw orv_eventloopwatch Qt6::Test)
set_target_properties(copy_window PROPERTIES AUTOUIC OFF)
orv_warnings(copy_window)
add_dependencies(copy_window clcmd ORVHW)
target_compile_definitions(copy_window PRIVATE ORV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
