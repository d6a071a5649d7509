# Every target of ours compiles warning-free; a new warning fails the build.
add_compile_options(-Wall -Wextra -Werror)
# A unity build (the sanitizer trees, to spend less time compiling the same tests again) includes
# each source file into a generated one, so GCC takes the file's anonymous-namespace types for a
# header's and warns on every coroutine frame and class that holds one; the plain tree still checks.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()
