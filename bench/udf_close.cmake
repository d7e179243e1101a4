# udf_close: closing a CD-R's session (the ISO 9660 and Joliet bridge, the allocation table and
# the anchors) and finalizing it, against genisoimage -J -udf building the same tree, side by side.
add_executable(udf_close ${CMAKE_CURRENT_LIST_DIR}/udf_close.cpp)
target_link_libraries(udf_close PRIVATE platform_vdrive platform_registry driver_front)
orv_warnings(udf_close)
