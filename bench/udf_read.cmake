# udf_read: the UDF file system through its FUSE mount against reading the image and 7z's
# listing, side by side.
pkg_check_modules(ORV_BENCH_FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(udf_read ${CMAKE_CURRENT_LIST_DIR}/udf_read.cpp)
target_link_libraries(udf_read PRIVATE driver_front platform_vdrive platform_zederu_image PkgConfig::ORV_BENCH_FUSE3)
orv_warnings(udf_read)
add_dependencies(udf_read orvqm)
