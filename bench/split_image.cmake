# Split track images against `cat` (not run by the tests).
add_executable(split_image ${CMAKE_CURRENT_LIST_DIR}/split_image.cpp)
target_link_libraries(split_image PRIVATE base_streams)
orv_warnings(split_image)
