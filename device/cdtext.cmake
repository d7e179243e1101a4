# CD-Text: the properties of a disc's CD-Text, read from a drive or built for writing, and their
# pack block.
add_library(device_cdtext STATIC ${CMAKE_CURRENT_LIST_DIR}/CDText.cpp)
target_include_directories(device_cdtext PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(device_cdtext PUBLIC platform_orvhw Qt6::Core
  PRIVATE base_streams platform_vcl platform_win_paths platform_sectorcodec platform_cdtext)
orv_warnings(device_cdtext)
