# album_load: loading album projects of few and of many pictures through the project store, side
# by side: the time per picture must not grow with the album (each key read searched the section).
add_executable(album_load_bench ${CMAKE_CURRENT_LIST_DIR}/album_load.cpp)
target_link_libraries(album_load_bench PRIVATE authoring_core)
orv_warnings(album_load_bench)
