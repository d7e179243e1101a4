# convert_peers: `rmcmd convert` of a table of sources (H.264/AAC of four sizes, a DVD's MPEG-2, an
# NTSC rate) to Video CD and Super Video CD against `ffmpeg -target`, on one core and on four, side
# by side, with the peak memory of both.
add_executable(convert_peers ${CMAKE_CURRENT_LIST_DIR}/convert_peers.cpp)
orv_warnings(convert_peers)
target_compile_definitions(convert_peers PRIVATE ORV_RMCMD="$<TARGET_FILE:rmcmd>")
add_dependencies(convert_peers rmcmd)
