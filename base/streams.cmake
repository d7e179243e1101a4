# 64-bit streams, split track images, the memory-mapped file and the raw drive stream.
add_library(base_streams STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Bigfiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ExtStream.cpp)
target_include_directories(base_streams PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_streams PUBLIC platform_vcl)
orv_warnings(base_streams)
target_link_libraries(base INTERFACE base_streams)
