# TUDFCreator: the binding of the file-system layout library (libzederu.so, loaded by name).
add_library(engine_udfcreator STATIC ${CMAKE_CURRENT_LIST_DIR}/UDFCreator.cpp)
target_include_directories(engine_udfcreator PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_udfcreator PUBLIC platform_vcl PRIVATE platform_win_paths ${CMAKE_DL_LIBS})
# The library is loaded at run time; build it whenever the binding is built.
add_dependencies(engine_udfcreator zederu)
orv_warnings(engine_udfcreator)
