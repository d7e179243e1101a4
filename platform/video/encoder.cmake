# The encoder binding (LoadEncoder, the parameter block) and the four encoder libraries, loaded
# by file name from the program's library folder.
add_library(platform_video_encoder STATIC a2vIntf.cpp a2vIntf.h)
target_include_directories(platform_video_encoder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_video_encoder PRIVATE platform_win_paths ${CMAKE_DL_LIBS})
orv_warnings(platform_video_encoder)

# The encoders over FFmpeg, compiled once and linked into each library (which tells its target
# by its file name).
pkg_check_modules(ORV_VIDEO_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)
# A plane halved in height with the scaler's kernel (plain C++ and SIMD, no FFmpeg).
add_library(platform_video_halving STATIC PlaneHalving.cpp PlaneHalving.h)
target_include_directories(platform_video_halving PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(platform_video_halving PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
orv_warnings(platform_video_halving)
add_library(platform_video_mpegenc OBJECT MpegEncoder.cpp MpegEncoder.h EncoderEntry.cpp)
target_include_directories(platform_video_mpegenc PUBLIC ${CMAKE_SOURCE_DIR})
set_target_properties(platform_video_mpegenc PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(platform_video_mpegenc PUBLIC PkgConfig::ORV_VIDEO_FFMPEG platform_video_halving)
orv_warnings(platform_video_mpegenc)

# Each library exports only MPEGEncode and MPEGEncodeLastError (linker version script) and lands
# in the program's library folder under the file name the binding loads.
set(ORV_VIDEO_ENCODERS "")
foreach(name avi2vcd avi2svcd bmp2vcd avi2dvd)
  add_library(platform_video_${name} SHARED)
  set_target_properties(platform_video_${name} PROPERTIES
    OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/encoder.map)
  target_link_options(platform_video_${name} PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/encoder.map)
  orv_no_undefined(platform_video_${name})
  target_link_libraries(platform_video_${name} PRIVATE platform_video_mpegenc)
  orv_warnings(platform_video_${name})
  orv_install(platform_video_${name})
  list(APPEND ORV_VIDEO_ENCODERS platform_video_${name})
endforeach()
# The encoder libraries, for programs and tests that load them.
set(ORV_VIDEO_ENCODERS ${ORV_VIDEO_ENCODERS} CACHE INTERNAL "")
