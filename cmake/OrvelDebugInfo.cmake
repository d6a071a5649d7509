# Debug information of the host trees: line tables (-g1) by default. Every report these trees give
# (a sanitizer's stack, a crash's backtrace, perf, gdb's bt) needs only functions, files and lines,
# inlined frames included; full information (-g: every type and local variable, and at -O2 the
# variable-location tracking) makes the heavy objects of Asio coroutines, gRPC and GoogleMock a
# quarter to a third dearer to compile and several times larger to link. ORVELVPN_DEBUG_INFO=full
# brings it back for a debugging session.
set(ORVELVPN_DEBUG_INFO "lines" CACHE STRING "Debug information in Debug and RelWithDebInfo builds: lines (-g1) or full (-g)")
set_property(CACHE ORVELVPN_DEBUG_INFO PROPERTY STRINGS lines full)
if(NOT ORVELVPN_DEBUG_INFO MATCHES "^(lines|full)$")
  message(FATAL_ERROR "ORVELVPN_DEBUG_INFO must be lines or full, not '${ORVELVPN_DEBUG_INFO}'")
endif()
if(ORVELVPN_DEBUG_INFO STREQUAL "lines")
  # After the configuration's own -g on the command line, so the later level is the one that holds.
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
