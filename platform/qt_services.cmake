# The platform services that need Qt (library vt_platform_qt): preferences, notifications,
# the main-thread hand-off, documents and window controllers with undo, prompts, screen
# frames, localised text and the Dock stand-in; tests in vt_platform_qt_tests. Included
# before vt_platform is made, so that these files stay out of that Qt-free library.
set(vt_platform_qt_units preferences notification_center main_thread window_controller
    document prompts screen localized dock_tile dialog_keys)
set(vt_platform_qt_src)
set(vt_platform_qt_tests_src)
foreach(unit ${vt_platform_qt_units})
  list(APPEND vt_platform_qt_src ${CMAKE_CURRENT_SOURCE_DIR}/${unit}.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${unit}_test.cpp)
    list(APPEND vt_platform_qt_tests_src ${CMAKE_CURRENT_SOURCE_DIR}/${unit}_test.cpp)
  endif()
endforeach()
list(APPEND VT_SOURCES_BUILT_ELSEWHERE ${vt_platform_qt_src} ${vt_platform_qt_tests_src})

# The desktop's launcher progress goes over the session bus (Qt's D-Bus module, part of
# qt6-base-dev).
find_package(Qt6 REQUIRED COMPONENTS DBus)
# Windows are placed by their frames: on the X platform the window manager is asked for a
# window's frame before it draws it (libxcb, the X protocol library under Qt's X platform).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
add_library(vt_platform_qt STATIC ${vt_platform_qt_src})
target_include_directories(vt_platform_qt PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vt_platform_qt PUBLIC vt_platform vt_foundation Qt6::Core Qt6::Gui
                      Qt6::Widgets Qt6::DBus PkgConfig::XCB Threads::Threads)
set_target_properties(vt_platform_qt PROPERTIES AUTOMOC ON AUTOUIC ON)

if(NOT VT_FUZZ AND vt_platform_qt_tests_src)
  vt_qt_test(vt_platform_qt_tests SOURCES ${vt_platform_qt_tests_src})
endif()
