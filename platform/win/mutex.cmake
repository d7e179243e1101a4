# Named mutexes (lock files) and the single-instance hand-over (local socket).
add_library(platform_win_mutex STATIC
  ${CMAKE_CURRENT_LIST_DIR}/NamedMutex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceChannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InstanceChannel.h)
target_include_directories(platform_win_mutex PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(platform_win_mutex PUBLIC platform_win_paths Qt6::Core Qt6::Network)
orv_warnings(platform_win_mutex)
