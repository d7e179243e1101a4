# TReadTrackList: reading tracks of a disc into wave and image files (the explorer's "Read
# tracks", dwtool read-tracks, the device automation objects' ReadTrack).
add_library(engine_readtracks STATIC ${CMAKE_CURRENT_LIST_DIR}/ReadTrackList.cpp)
target_include_directories(engine_readtracks PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_readtracks PUBLIC engine_trackmodel platform_com platform_orvhw Qt6::Core
  PRIVATE engine_mp3 base_settings base_streams base_tools platform_win_dialogs)
orv_warnings(engine_readtracks)
