# qmctrl_events: the control centre keeping up with a finalize's reading of 10,000 folders and
# answering the eject press after it, beside the walk's own time and a drive's bare eject.
add_executable(qmctrl_events ${CMAKE_CURRENT_LIST_DIR}/qmctrl_events.cpp)
target_link_libraries(qmctrl_events PRIVATE apps_qmctrl_start driver_front driver_control platform_vdrive platform_registry)
orv_warnings(qmctrl_events)
add_dependencies(qmctrl_events orvqm vdrive)
target_compile_definitions(qmctrl_events PRIVATE ORV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
