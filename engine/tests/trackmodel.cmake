orv_add_gtest(engine_trackmodel_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SectorModesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrackModelTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EngineCodesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CDTextTest.cpp
  LIBS engine_trackmodel
  LABELS unit)

# Our packs decoded by libcdio's own CD-Text parser.
pkg_check_modules(LIBCDIO IMPORTED_TARGET libcdio)
if(LIBCDIO_FOUND)
  orv_add_gtest(engine_cdtext_libcdio_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/CDTextLibcdioTest.cpp
    LIBS engine_trackmodel PkgConfig::LIBCDIO
    LABELS tools)
endif()
