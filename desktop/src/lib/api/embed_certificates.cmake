# cmake -DINPUT=<PEM bundle> -DOUTPUT=<C++ file> -P embed_certificates.cmake
# Writes the bundle as a byte array (no string literal: some compilers cap their length), so the program
# carries its roots itself and never reads a certificate file at run time.
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time.
#include \"lib/api/root_certificates.h\"

namespace orvel {
namespace {
const unsigned char kRoots[${size}] = {
${bytes}
};
}  // namespace

std::string_view ApiRootCertificates() noexcept { return {reinterpret_cast<const char*>(kRoots), sizeof kRoots}; }

}  // namespace orvel
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
