# CD sector coding (EDC and parity) against the plain byte-at-a-time forms (not run by the tests).
add_executable(sector_codec ${CMAKE_CURRENT_LIST_DIR}/sector_codec.cpp)
target_link_libraries(sector_codec PRIVATE platform_sectorcodec)
orv_warnings(sector_codec)
