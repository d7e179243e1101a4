# layout: our layout library against genisoimage -J -udf on the same tree, timed side by side.
add_executable(layout ${CMAKE_CURRENT_LIST_DIR}/layout.cpp)
target_link_libraries(layout PRIVATE platform_zederu_image)
orv_warnings(layout)
