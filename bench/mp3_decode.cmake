# mp3_decode: our MP3 decoding (DecodeMp3File) against `mpg123 -s` on the same file, side by side.
add_executable(mp3_decode ${CMAKE_CURRENT_LIST_DIR}/mp3_decode.cpp)
target_link_libraries(mp3_decode PRIVATE engine_mp3)
orv_warnings(mp3_decode)
