# authoring: the MPEG check of a 1 GiB stream beside ffprobe's look at it, and the hand-over of a
# project of 98 videos to discwright beside `dwtool new` of a project with the same tracks.
add_executable(authoring_bench ${CMAKE_CURRENT_LIST_DIR}/authoring.cpp)
target_link_libraries(authoring_bench PRIVATE authoring_core)
orv_warnings(authoring_bench)
target_compile_definitions(authoring_bench PRIVATE
  ORV_RMCMD="$<TARGET_FILE:rmcmd>" ORV_DWTOOL="$<TARGET_FILE:dwtool>" ORV_DISCWRIGHT="$<TARGET_FILE:discwright>")
add_dependencies(authoring_bench rmcmd dwtool discwright zederu ORVHW readcomp)
