# The engine's test doubles (pattern tracks, status display) with the tests' device fake's
# recorder, compiled once for the programs below.
add_library(engine_testfakes STATIC ${CMAKE_CURRENT_LIST_DIR}/EngineDoubles.cpp)
target_link_libraries(engine_testfakes PUBLIC engine_creator platform_sectorcodec orv_testsupport orv_fakedrive)
orv_warnings(engine_testfakes)

orv_add_gtest(engine_creator_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CreatorTest.cpp
  LIBS engine_testfakes engine_creator base_registry platform_registry platform_win_paths platform_sectorcodec
  LABELS unit)

# The engine through libORVHW.so onto virtual recorders, the media checked with cdrdao.
if(TARGET ORVHW AND TARGET device_hw AND TARGET vdrive)
  orv_add_gtest(engine_creator_vdrive_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/CreatorVDriveTest.cpp
    LIBS engine_testfakes engine_creator device_hw platform_vdrive platform_win_paths platform_sectorcodec
    LABELS tools)
  add_dependencies(engine_creator_vdrive_tests ORVHW vdrive)
  target_compile_definitions(engine_creator_vdrive_tests PRIVATE
    ORV_VDRIVE_TOOL="$<TARGET_FILE:vdrive>")
endif()

if(TARGET engine_settings)
  orv_add_gtest(engine_settings_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/SettingsBindingTest.cpp
    LIBS engine_testfakes engine_settings base_settings platform_win_paths platform_sectorcodec
    LABELS unit)
endif()
