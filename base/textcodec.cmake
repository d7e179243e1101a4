# Text of the suite's files: UTF-8, or Windows-1252 for files made on Windows.
add_library(base_textcodec STATIC ${CMAKE_CURRENT_LIST_DIR}/TextCodec.cpp)
target_include_directories(base_textcodec PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_textcodec PUBLIC Qt6::Core)
orv_warnings(base_textcodec)
target_link_libraries(base INTERFACE base_textcodec)
