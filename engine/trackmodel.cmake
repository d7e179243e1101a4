# The engine's base records: sector modes, creation settings, the track model, the status display
# with the engine codes and texts (CD-Text comes from device_cdtext).
add_library(engine_trackmodel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SectorModes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CreateTrackList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineCodes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WritingError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StatusDisplay.cpp)
target_include_directories(engine_trackmodel PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_trackmodel PUBLIC platform_orvhw platform_vcl device_cdtext Qt6::Core
  PRIVATE base_streams platform_win_paths platform_sectorcodec)
orv_warnings(engine_trackmodel)
