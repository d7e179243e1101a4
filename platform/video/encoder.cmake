# The encoder binding (LoadEncoder, the parameter block) and the four encoder libraries, loaded
# by file name from the program's library folder.
add_library(platform_video_encoder STATIC a2vIntf.cpp a2vIntf.h)
target_include_directories(platform_video_encoder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_video_encoder PRIVATE platform_win_paths ${CMAKE_DL_LIBS})
orv_warnings(platform_video_encoder)
