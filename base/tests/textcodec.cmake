orv_add_gtest(base_textcodec_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/TextCodecTest.cpp LIBS base_textcodec)
