# The mingw-w64 cross compilers (posix thread model, for std::thread and std::mutex) and where Windows
# headers and libraries are found: the toolchain's own tree and the prefix of the cross-built
# dependencies (scripts/build-mingw-deps), which points at the build of the current source versions.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The dependencies' cache folder is the one scripts/build-mingw-deps used: ORVELVPN_CACHE_DIR when set.
if(DEFINED ENV{ORVELVPN_CACHE_DIR} AND NOT "$ENV{ORVELVPN_CACHE_DIR}" STREQUAL "")
    set(orvelvpn_mingw_cache "$ENV{ORVELVPN_CACHE_DIR}")
else()
    set(orvelvpn_mingw_cache /var/cache/orvelvpn)
endif()
set(ORVELVPN_MINGW_PREFIX ${orvelvpn_mingw_cache}/mingw-grpc CACHE PATH "Prefix of the dependencies cross-built for mingw-w64")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVELVPN_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${ORVELVPN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
