# The dependencies' own builds: the same compilers, each library left to choose its own Windows version
# and flags; ORVELVPN_MINGW_PREFIX is the prefix being built.
include(${CMAKE_CURRENT_LIST_DIR}/../mingw-w64-compilers.cmake)
# Nothing of the host's own packages: each library finds the others in the prefix only.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
