# A stand-in libORVHW.so whose DWRDriverInit answers the caller value as its result: the
# binding's error paths are tested with it (in a folder of its own, away from the real library).
add_library(device_hw_fakeorvhw SHARED ${CMAKE_CURRENT_LIST_DIR}/FakeOrvHw.cpp)
set_target_properties(device_hw_fakeorvhw PROPERTIES OUTPUT_NAME ORVHW
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-libs/fakeorvhw)
target_link_libraries(device_hw_fakeorvhw PRIVATE platform_orvhw)
orv_warnings(device_hw_fakeorvhw)

orv_add_gtest(device_hw_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HardwareLibraryTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DiscIdentifiersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DriverInfoTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SCSIDeviceIOTest.cpp
  LIBS device_hw
  LABELS unit)
add_dependencies(device_hw_tests device_hw_fakeorvhw)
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
