# engine_write: one 300 MB track list written by the engine to 1, 2 and 4 virtual recorders at once
# (through libORVHW.so), beside a plain copy of the same bytes; `engine_write files`: many small
# files saved as an image and written with verification, beside the image maker and a copy.
if(TARGET ORVHW AND TARGET device_hw AND TARGET dwtool AND TARGET zederu-mkimage)
  add_executable(engine_write ${CMAKE_CURRENT_LIST_DIR}/engine_write.cpp)
  target_link_libraries(engine_write PRIVATE engine_creator device_hw platform_vdrive project_tools)
  target_compile_definitions(engine_write PRIVATE DWTOOL_PATH="$<TARGET_FILE:dwtool>"
                                                  MKIMAGE_PATH="$<TARGET_FILE:zederu-mkimage>")
  add_dependencies(engine_write ORVHW dwtool zederu-mkimage)
  orv_warnings(engine_write)
endif()
