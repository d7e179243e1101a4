# fuse_peers: the UDF file system's FUSE mount against dd of the image and squashfuse reading the
# same files, and the growth of `cp -r` of a flat folder, side by side.
add_executable(fuse_peers ${CMAKE_CURRENT_LIST_DIR}/fuse_peers.cpp)
target_link_libraries(fuse_peers PRIVATE driver_core platform_vdrive platform_registry platform_zederu_image)
orv_warnings(fuse_peers)
add_dependencies(fuse_peers orvqm)
