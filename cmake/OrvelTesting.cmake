# GoogleTest for every tree: Debian's package on the host; built from Debian's sources for the
# mingw-w64 cross build, whose tests run under Wine.
if(WIN32)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build already names its targets GTest::gtest, GTest::gtest_main, ...
else()
  find_package(GTest REQUIRED)
endif()
