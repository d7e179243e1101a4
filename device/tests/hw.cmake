orv_add_gtest(device_hw_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HardwareLibraryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DiscIdentifiersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DriverInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SCSIDeviceIOTest.cpp
  LIBS device_hw
  LABELS unit)
# The stand-in hardware library of the tests (tests/support/FakeOrvHw.cpp).
add_dependencies(device_hw_tests orv_fakeorvhw)
target_compile_definitions(device_hw_tests PRIVATE
  ORV_FAKE_ORVHW_DIR="${CMAKE_BINARY_DIR}/test-libs/fakeorvhw")

# The CDDB disc id against libdiscid's own implementation of the published algorithm.
pkg_check_modules(LIBDISCID IMPORTED_TARGET libdiscid)
if(LIBDISCID_FOUND)
  orv_add_gtest(device_hw_discid_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscIdLibdiscidTest.cpp
    LIBS device_hw PkgConfig::LIBDISCID
    LABELS tools)
endif()
