# Hardware access: the binding of libORVHW.so, drive information and disc identifiers, and the
# writer-driver records.
add_library(device_hw STATIC
  ${CMAKE_CURRENT_LIST_DIR}/HardwareLibrary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SCSIDeviceIO.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DriverInfo.cpp)
target_include_directories(device_hw PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(device_hw
  PUBLIC platform_orvhw platform_vcl platform_registry Qt6::Core
  PRIVATE base_tools platform_win_paths platform_discrecords ${CMAKE_DL_LIBS} Threads::Threads)
orv_warnings(device_hw)
target_link_libraries(device INTERFACE device_hw)
