orv_add_gtest(platform_win_mutex_tests QT SOURCES ${CMAKE_CURRENT_LIST_DIR}/MutexTest.cpp LIBS platform_win_mutex)
