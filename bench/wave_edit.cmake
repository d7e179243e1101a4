# wave_edit: the wave editor's equaliser and normalize with their save, beside sox on the same
# wave: time and the editor's peak memory over the wave's size.
add_executable(wave_edit ${CMAKE_CURRENT_LIST_DIR}/wave_edit.cpp)
target_link_libraries(wave_edit PRIVATE burner_audio_tools)
orv_warnings(wave_edit)
