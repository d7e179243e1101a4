# udf_write: writing through the UDF file system's FUSE mount against dd into an image and
# genisoimage building the same tree, side by side.
add_executable(udf_write ${CMAKE_CURRENT_LIST_DIR}/udf_write.cpp)
target_link_libraries(udf_write PRIVATE platform_vdrive platform_registry driver_core PkgConfig::ORV_BENCH_FUSE3)
orv_warnings(udf_write)
add_dependencies(udf_write orvqm)
