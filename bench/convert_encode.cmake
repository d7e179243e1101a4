# convert_encode: 60 s of 720x576 through our Video CD and Super Video CD encoder libraries
# beside `ffmpeg -target pal-vcd` and `-target pal-svcd` on the same frames, side by side.
add_executable(convert_encode ${CMAKE_CURRENT_LIST_DIR}/convert_encode.cpp)
target_link_libraries(convert_encode PRIVATE platform_video_encoder)
orv_warnings(convert_encode)
add_dependencies(convert_encode ${ORV_VIDEO_ENCODERS})
