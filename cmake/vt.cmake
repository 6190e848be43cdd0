# lld where the compiler can use it (Debian's lld, installed by scripts/install-deps), else the
# default linker: every test program and benchmark links the engine's static libraries with
# their debug information, which lld links three to four times faster.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VT_HAVE_LLD)
if(VT_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# The environment of every test: Qt offscreen, the bundled files of this build
# (VT_RESOURCES_DIR) and its programs (VT_BIN_DIR), whatever folder the test program is in.
set(VT_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "VT_RESOURCES_DIR=${PROJECT_BINARY_DIR}/resources"
    "VT_BIN_DIR=${PROJECT_BINARY_DIR}/bin")

# vt_line_tables_only(<target>)
# The target's own sources are compiled with line tables only (-g1) instead of the build
# type's full debug information; later options win, so this overrides the -g of the flags.
function(vt_line_tables_only target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# The optimisation level of the test programs' own sources (their glue and assertions), e.g.
# -O1; empty keeps the build type's level. ./test lowers it per stage: those sources are most
# of a cold build's compile time, while the libraries they test keep the build type's -O2.
# The benchmarks do not pass here and keep -O2 (they time loops in their own sources).
set(VT_TEST_SOURCE_OPT "" CACHE STRING
    "Optimisation option of the test programs' own sources (-O0, -O1, -Og, -O2...; empty: the build type's)")
if(VT_TEST_SOURCE_OPT AND NOT VT_TEST_SOURCE_OPT MATCHES "^-O[0-3gs]?$")
  message(FATAL_ERROR "VT_TEST_SOURCE_OPT must be an optimisation option such as -O1, not '${VT_TEST_SOURCE_OPT}'")
endif()

# The test programs of the code where outside bytes and memory arithmetic live: the engine,
# its file readers and writers, the platform layer and the programs Tessaline, VantoralClient
# and vt_exr2 (with the merge workflow's Qt-free library they share). A build with
# VT_ENGINE_TESTS_ONLY (the sanitizer stage of ./test) registers only these; the windows' and
# road tests run the same engine code and stay in the plain build.
set(VT_ENGINE_TEST_PROGRAMS
    vt_foundation_tests vt_files_tests vt_merge_tests vt_fusion_tests vt_tonemap_tests
    vt_dispatch_tests vt_reglib_tests vt_noise_tests
    vt_platform_tests vt_platform_qt_tests vt_channel_tests vt_resources_tests
    vt_app_merge_tests tessaline_tests vt_client_tests vt_exr2_tests)
option(VT_ENGINE_TESTS_ONLY
       "Build and register only the test programs of VT_ENGINE_TEST_PROGRAMS" OFF)
# The test programs' sources compiled a few at a time in one unit (unity build): most of a
# test source's compile time goes to reading the Qt, GoogleTest and engine headers, which a
# batch then reads once.
option(VT_UNITY_TESTS "Compile the test programs' sources in batches (unity build)" OFF)
set(VT_UNITY_TESTS_BATCH 8 CACHE STRING "Sources per unit of a test program's unity build")
# Test sources compiled on their own in a unity build: their file-local helpers share names
# with those of another source of the same program.
set(VT_UNITY_SEPARATE
    ImagingLibs/files/jpeg_test.cpp
    ImagingLibs/foundation/pyramid_test.cpp
    ImagingLibs/fusion/realestate_local_test.cpp
    ImagingLibs/reglib/shift_align_test.cpp
    ImagingLibs/tonemap/ruridez_colour_test.cpp
    ImagingLibs/tonemap/ruridez_driver_test.cpp
    ImagingLibs/tonemap/ruridez_light_test.cpp
    ImagingLibs/tonemap/ruridez_multigrid_test.cpp
    ImagingLibs/tonemap/ruridez_solver_test.cpp
    VantoralPlugIn/PluginThumbColumn_test.cpp
    VantoralPlugIn/preview_saving_test.cpp
    app/batch/batch_settings_test.cpp
    app/merge/qt/raw_conversion_test.cpp
    app/shell/DocumentOpening_test.cpp
    app/tonemap/SettingsPanel_test.cpp
    app/tonemap/full_size_run_test.cpp
    app/tonemap/panel_geometry_test.cpp
    app/tonemap/qt/SettingsPanelController_test.cpp
    app/tonemap/qt/VTPreviewController_regions_test.cpp
    app/tonemap/qt/region_controls_test.cpp
    app/tonemap/qt/VTPreviewController_test.cpp
    platform/image_decoder_test.cpp
    tools/tessaline/process_photos_test.cpp)
# Every registered test program: ./test builds this target (and what the tests need).
add_custom_target(vt_test_programs)

# vt_discover_tests(<target>)
# gtest_discover_tests with VT_TEST_ENVIRONMENT on every test found. A list cannot pass
# through gtest_discover_tests' PROPERTIES, so a small script run by ctest after the
# discovered tests are defined sets it.
# Every test program passes here, so its own sources also get line tables only (-g1): test
# failures are read from the test's output, backtraces keep every function, file and line, and
# the variable locations of the large test bodies (what -g adds to -g1) took a quarter to a
# third of their compile time. The libraries keep the build type's -g.
function(vt_discover_tests target)
  cmake_parse_arguments(ARG "DESKTOP" "" "" ${ARGN})
  if(VT_ENGINE_TESTS_ONLY AND NOT target IN_LIST VT_ENGINE_TEST_PROGRAMS)
    # Left out of this build: neither built by default nor registered with CTest.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  add_dependencies(vt_test_programs ${target})
  if(VT_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VT_UNITY_TESTS_BATCH})
    get_target_property(sources ${target} SOURCES)
    foreach(src ${sources})
      get_filename_component(abs ${src} ABSOLUTE)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      if(rel IN_LIST VT_UNITY_SEPARATE)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  vt_line_tables_only(${target})
  if(VT_TEST_SOURCE_OPT)
    # After the build type's flags on the command line, so this level wins.
    target_compile_options(${target} PRIVATE ${VT_TEST_SOURCE_OPT})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_LIST ${target}_TESTS)
  set(environment ${VT_TEST_ENVIRONMENT})
  set(labels "")
  if(ARG_DESKTOP)
    # Tests that need a window manager: the X platform on the display of ./test's desktop
    # stage (DISPLAY comes from that stage), and the label that stage selects and the plain
    # stage leaves out.
    list(TRANSFORM environment REPLACE "^QT_QPA_PLATFORM=.*" "QT_QPA_PLATFORM=xcb")
    set(labels "LABELS desktop")
  endif()
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake")
  file(WRITE "${script}"
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT \"${environment}\" ${labels})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# vt_engine_library(<name> DEPS <libs...>)
# Builds every *.cpp of the calling folder (tests, fuzz targets and benchmarks aside)
# into the static library <name>, every *_test.cpp into the test program <name>_tests,
# and, in a fuzzing build, every *_fuzz.cpp into a libFuzzer program.
function(vt_engine_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB test_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB fuzz_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  # Sources that another library of the same folder builds (listed by the folder in
  # VT_SOURCES_BUILT_ELSEWHERE before this call) stay out of this one.
  if(VT_SOURCES_BUILT_ELSEWHERE)
    list(REMOVE_ITEM all_src ${VT_SOURCES_BUILT_ELSEWHERE})
    list(REMOVE_ITEM test_src ${VT_SOURCES_BUILT_ELSEWHERE})
  endif()
  set(lib_src ${all_src})
  if(test_src)
    list(REMOVE_ITEM lib_src ${test_src})
  endif()
  if(fuzz_src)
    list(REMOVE_ITEM lib_src ${fuzz_src})
  endif()

  if(lib_src)
    add_library(${name} STATIC ${lib_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/ImagingLibs)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/ImagingLibs)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()

  if(VT_FUZZ)
    foreach(src ${fuzz_src})
      get_filename_component(base ${src} NAME_WE)
      add_executable(vt_fuzz_${base} ${src})
      target_link_libraries(vt_fuzz_${base} PRIVATE ${name} ${ARG_TEST_DEPS})
      target_link_options(vt_fuzz_${base} PRIVATE -fsanitize=fuzzer)
      # Beside the library's build folder, where scripts/run-fuzzers looks for them; no Qt code
      # generation (its vt_fuzz_*_autogen folder would sit there as a false fuzz target).
      set_target_properties(vt_fuzz_${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                            AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
      set_property(GLOBAL APPEND PROPERTY VT_FUZZ_TARGETS vt_fuzz_${base})
    endforeach()
  elseif(test_src)
    add_executable(${name}_tests ${test_src})
    target_link_libraries(${name}_tests PRIVATE ${name} vt_testing ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    vt_discover_tests(${name}_tests)
  endif()
endfunction()

# vt_qt_test(<name> SOURCES <files...> [LIBS <libs...>])
# A GoogleTest program for Qt widgets and windows: its main (vt_testing_qt_main) makes the
# QApplication, offscreen unless QT_QPA_PLATFORM says otherwise, and first points
# XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a private folder of the process, so
# that no test ever reads or writes the user's settings; each test still sets them to its
# own temporary folder. Linked with the scripted prompts double (vt_testing_qt) and Qt Test.
# Discovery runs the program at build time, outside the tests' environment: ./test exports
# the offscreen setting before building.
function(vt_qt_test name)
  cmake_parse_arguments(ARG "DESKTOP" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vt_testing_qt vt_testing_qt_main
                        Qt6::Test Qt6::Widgets GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON)
  if(ARG_DESKTOP)
    vt_discover_tests(${name} DESKTOP)
  else()
    vt_discover_tests(${name})
  endif()
endfunction()

# vt_desktop_test(<name> SOURCES <files...> [LIBS <libs...>])
# A vt_qt_test whose tests run only in ./test's desktop stage: on the X platform, under a real
# window manager (Xvfb + openbox, scripts/desktop-tests), once at each screen size of that
# stage (VT_DESKTOP_SIZE, "WxH"). Placement, frames and the active window exist only there.
function(vt_desktop_test name)
  vt_qt_test(${name} DESKTOP ${ARGN})
endfunction()
