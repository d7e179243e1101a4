# The copier's roads against dd and pigz on the same bytes (not run by the tests).
add_executable(copy_disc ${CMAKE_CURRENT_LIST_DIR}/copy_disc.cpp)
orv_warnings(copy_disc)
add_dependencies(copy_disc clcmd dwtool vdrive ORVHW)
target_compile_definitions(copy_disc PRIVATE ORV_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
