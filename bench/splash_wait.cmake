# splash_wait: the CPU time of the start's splash wait beside the polling wait it replaced.
add_executable(splash_wait ${CMAKE_CURRENT_LIST_DIR}/splash_wait.cpp)
target_link_libraries(splash_wait PRIVATE burner_startup)
orv_warnings(splash_wait)
