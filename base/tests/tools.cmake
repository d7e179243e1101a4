orv_add_gtest(base_tools_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/ToolsTest.cpp LIBS base_tools)
orv_add_gtest(base_vclutil_tests QT SOURCES ${CMAKE_CURRENT_LIST_DIR}/VCLUtilTest.cpp LIBS base_vclutil LABELS gui)
orv_add_gtest(base_tools_registry_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/RegistryToolsTest.cpp LIBS base_tools_registry)
