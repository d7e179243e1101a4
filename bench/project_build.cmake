# project_build: a data track's folder tree built from disk (as `dwtool new` does) beside
# libzederu's whole layout of the same tree, on a folder of names sharing their 8.3 form and on
# trees of 20,000 and 200,000 files.
add_executable(project_build ${CMAKE_CURRENT_LIST_DIR}/project_build.cpp)
target_link_libraries(project_build PRIVATE project_model platform_zederu_image)
orv_warnings(project_build)
