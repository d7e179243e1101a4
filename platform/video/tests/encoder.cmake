# The encoder binding and the four encoder libraries, driven by synthetic callbacks and read back
# with ffprobe and the authoring core's MPEG checks.

# A library with the file name of the still encoder but without its entry point, in a folder of
# its own, away from the real one.
add_library(video_encoder_noexport SHARED NoExportFixture.cpp)
set_target_properties(video_encoder_noexport PROPERTIES
  OUTPUT_NAME bmp2vcd
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/noexport)
orv_warnings(video_encoder_noexport)

orv_add_gtest(platform_video_encoder_tests QT
  SOURCES EncoderBindingTest.cpp EncoderOutputTest.cpp SyntheticSource.h
  LIBS platform_video_encoder authoring_core ${CMAKE_DL_LIBS}
  LABELS unit tools)
target_compile_definitions(platform_video_encoder_tests PRIVATE
  ORV_NOEXPORT_DIR="${CMAKE_CURRENT_BINARY_DIR}/noexport")
add_dependencies(platform_video_encoder_tests video_encoder_noexport ${ORV_VIDEO_ENCODERS})

# A plane halved in height, against libswscale doing the same.
orv_add_gtest(platform_video_halving_tests SOURCES PlaneHalvingTest.cpp
  LIBS platform_video_halving PkgConfig::ORV_VIDEO_FFMPEG LABELS unit tools)

# A still's packs for every size of picture, the encoder's objects linked in.
orv_add_gtest(platform_video_still_tests SOURCES StillPacksTest.cpp
  LIBS platform_video_mpegenc LABELS unit tools)
