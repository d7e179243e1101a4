# Shared tools, path/size/time texts, the CD-audio wave header and program utilities.
add_library(base_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDAudioWave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DWRUtil.cpp)
target_include_directories(base_tools PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_tools PUBLIC base_streams platform_vcl platform_win_mutex PRIVATE Qt6::Core)
orv_warnings(base_tools)
target_link_libraries(base INTERFACE base_tools)

# Widget helpers and the single-instance check (Qt Widgets).
add_library(base_vclutil STATIC ${CMAKE_CURRENT_LIST_DIR}/VCLUtil.cpp)
target_include_directories(base_vclutil PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_vclutil PUBLIC platform_win_mutex platform_win_paths Qt6::Widgets)
orv_warnings(base_vclutil)
target_link_libraries(base INTERFACE base_vclutil)

# Units kept in the registry: the registered temporary files and the blank-media database.
add_library(base_tools_registry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TempFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediaDB.cpp)
target_include_directories(base_tools_registry PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(base_tools_registry PUBLIC base_streams platform_registry platform_win_paths)
orv_warnings(base_tools_registry)
target_link_libraries(base INTERFACE base_tools_registry)
