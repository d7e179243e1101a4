# album: photo album stills of 12-megapixel pictures (the album builder) against ImageMagick
# resizing plus ffmpeg encoding the same stills, both on one thread, side by side.
add_executable(album_bench ${CMAKE_CURRENT_LIST_DIR}/album.cpp)
target_link_libraries(album_bench PRIVATE authoring_core)
add_dependencies(album_bench ${ORV_VIDEO_ENCODERS} authoring_album_data)
orv_warnings(album_bench)
