# udf_defrag: defragmenting a rewritable UDF volume through the daemon (`qmcmd defrag`) against
# `cp` of the same bytes, side by side.
add_executable(udf_defrag ${CMAKE_CURRENT_LIST_DIR}/udf_defrag.cpp)
target_link_libraries(udf_defrag PRIVATE platform_vdrive platform_registry driver_front)
orv_warnings(udf_defrag)
add_dependencies(udf_defrag orvqm qmcmd)
