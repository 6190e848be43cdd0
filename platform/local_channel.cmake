# The local channel between VantoralClient and the application (library vt_channel): plain
# C++ without the engine, so that the client links nothing else. Tests in vt_channel_tests, a
# fuzz target for the frame decoder. Included before vt_platform is made, so that these
# files stay out of that library.
set(vt_channel_src ${CMAKE_CURRENT_SOURCE_DIR}/local_channel.cpp)
list(APPEND VT_SOURCES_BUILT_ELSEWHERE ${vt_channel_src} ${CMAKE_CURRENT_SOURCE_DIR}/local_channel_test.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/local_channel_fuzzer.cpp)
add_library(vt_channel STATIC ${vt_channel_src})
target_include_directories(vt_channel PUBLIC ${PROJECT_SOURCE_DIR})
if(VT_FUZZ)
  add_executable(vt_fuzz_local_channel local_channel_fuzzer.cpp)
  target_link_libraries(vt_fuzz_local_channel PRIVATE vt_channel)
  target_link_options(vt_fuzz_local_channel PRIVATE -fsanitize=fuzzer)
  set_target_properties(vt_fuzz_local_channel PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                        AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
else()
  add_executable(vt_channel_tests local_channel_test.cpp)
  target_link_libraries(vt_channel_tests PRIVATE vt_channel GTest::gtest GTest::gtest_main Threads::Threads)
  vt_discover_tests(vt_channel_tests)
endif()
