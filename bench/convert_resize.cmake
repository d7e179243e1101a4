# convert_resize: a 4000x3000 picture to 704x576 with Lanczos3 (ResampleDIB) against ImageMagick's
# `-filter Lanczos -resize` on one thread, side by side.
add_executable(convert_resize ${CMAKE_CURRENT_LIST_DIR}/convert_resize.cpp)
target_link_libraries(convert_resize PRIVATE platform_video_picture)
orv_warnings(convert_resize)
