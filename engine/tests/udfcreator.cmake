# A stand-in library with only udfInit and udfDeInit, in a folder of its own, for the binding's
# failure paths.
add_library(zederu_stub SHARED ${CMAKE_CURRENT_LIST_DIR}/UDFCreatorStub.cpp)
set_target_properties(zederu_stub PROPERTIES OUTPUT_NAME zederu
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/zederu-stub)
target_include_directories(zederu_stub PRIVATE ${CMAKE_SOURCE_DIR})
orv_warnings(zederu_stub)

orv_add_gtest(engine_udfcreator_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDFCreatorTest.cpp
  LIBS engine_udfcreator platform_win_paths LABELS unit)
target_compile_definitions(engine_udfcreator_tests PRIVATE
  ZEDERU_STUB_DIR="${CMAKE_BINARY_DIR}/lib/zederu-stub")
add_dependencies(engine_udfcreator_tests zederu zederu_stub)

orv_add_gtest(engine_udfcreator_tools_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDFCreatorToolsTest.cpp
  LIBS engine_udfcreator platform_win_paths LABELS tools)
add_dependencies(engine_udfcreator_tools_tests zederu)
