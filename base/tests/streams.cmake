orv_add_gtest(base_streams_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/StreamsTest.cpp LIBS base_streams)
