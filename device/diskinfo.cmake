# The disc-information read with retries that disc operations and the copier use.
add_library(device_diskinfo STATIC ${CMAKE_CURRENT_LIST_DIR}/DiskInfoRetry.cpp)
target_include_directories(device_diskinfo PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(device_diskinfo PUBLIC platform_orvhw Threads::Threads)
orv_warnings(device_diskinfo)
