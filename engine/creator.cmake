# The writing engine: the disc creator, the data reader with its ring of write buffers, the
# recorder writer threads, the medium check and the verification.
add_library(engine_creator STATIC
  ${CMAKE_CURRENT_LIST_DIR}/EngineSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DataReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CDCreator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WriteDataThread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MediumCheck.cpp)
target_include_directories(engine_creator PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(engine_creator PUBLIC engine_trackmodel platform_vcl base_tools Qt6::Core
  Threads::Threads PRIVATE base_registry platform_win_paths platform_fileio)
orv_warnings(engine_creator)

# The engine's settings from the program's settings objects (GlobalSettings, TDevSettings).
if(TARGET base_settings)
  add_library(engine_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/EngineSettingsBinding.cpp)
  target_include_directories(engine_settings PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(engine_settings PUBLIC engine_creator PRIVATE base_settings)
  orv_warnings(engine_settings)
endif()
