// Arbitrary bytes: no crash, no undefined behaviour, and a parsed URL is a fixed point of
// parse(href): the same components, the same href, and an href of printable ASCII only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& href) {
    std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n", what, static_cast<int>(input.size()), input.data(),
                 href.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = orvel::url::Parse(input);
    if (!url) return 0;

    const std::string href = url->Href();
    for (const char c : href) {
        if (c <= 0x20 || c >= 0x7F) Fail("href holds a byte outside printable ASCII", input, href);
    }
    if (url->path.empty() || url->path.front() != '/') Fail("path does not start with /", input, href);

    const auto again = orvel::url::Parse(href);
    if (!again) Fail("href does not parse again", input, href);
    if (!(*again == *url)) Fail("href parses to other components", input, href);
    if (again->Href() != href) Fail("href is not stable", input, href);
    return 0;
}
