orv_add_gtest(base_ui_tests QT
  SOURCES MsgBoxesTest.cpp ProgressFormsTest.cpp ExtControlsTest.cpp ViewDataTest.cpp
  LIBS base_ui base_tools
  LABELS gui)

orv_add_gtest(base_ui_settings_tests QT
  SOURCES SettingsTest.cpp
  LIBS base_ui_settings
  LABELS gui)

orv_add_gtest(base_ui_device_tests QT
  SOURCES DeviceQueryDlgsTest.cpp FakeDrive.h
  LIBS base_ui_device device_hw platform_vdrive
  LABELS gui)
# "Insert CD" over the bound libORVHW.so and its virtual drives.
add_dependencies(base_ui_device_tests ORVHW)

# The gallery: renders the forms to PNG files (base_ui_gallery <folder>); run as a test too.
add_executable(base_ui_gallery UiGallery.cpp FakeDrive.h)
target_link_libraries(base_ui_gallery PRIVATE base_ui_settings base_ui_device)
orv_warnings(base_ui_gallery)
add_test(NAME base_ui_gallery COMMAND base_ui_gallery ${CMAKE_CURRENT_BINARY_DIR}/gallery)
set_tests_properties(base_ui_gallery PROPERTIES LABELS gui TIMEOUT 60
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_MEDIA_BACKEND=ffmpeg")
