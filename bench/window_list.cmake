# window_list: a folder of 100,000 files listed in the window's list view (offscreen) beside one of
# 10,000: time, per-file ratio and the longest block of the event loop.
add_executable(window_list ${CMAKE_CURRENT_LIST_DIR}/window_list.cpp)
target_link_libraries(window_list PRIVATE project_views)
orv_warnings(window_list)
