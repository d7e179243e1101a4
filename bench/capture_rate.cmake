# capture_rate: whether a capture keeps up: frames written against frames offered at 25 fps,
# 640x480, beside ffmpeg recording the same source.
add_executable(capture_rate ${CMAKE_CURRENT_LIST_DIR}/capture_rate.cpp)
target_link_libraries(capture_rate PRIVATE platform_capture)
orv_warnings(capture_rate)
