#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

TEST(UnicodeTextTest, TrimRemovesWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    for (const Case& c : {
             Case{"abc", "abc"}, Case{"", ""}, Case{" \t\r\n\v\f", ""}, Case{"abc\r\n", "abc"}, Case{"  a b  ", "a b"},
             Case{"\xC2\xA0"
                  "abc"
                  "\xC2\xA0",
                  "abc"},  // no-break space
             Case{"\xE3\x80\x80"
                  "abc"
                  "\xE3\x80\x80",
                  "abc"},  // ideographic space
             Case{"\xC2\x85\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A"
                  "a",
                  "a"},                                                       // U+0085, U+1680, U+2000, U+200A
             Case{"a\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "a"},  // U+2028, U+2029, U+202F, U+205F
             Case{"\xEF\xBB\xBF"
                  "abc",
                  "\xEF\xBB\xBF"
                  "abc"},  // a byte-order mark is not white space
             Case{"\xE2\x80\x8B"
                  "a"
                  "\xE2\x80\x8B",
                  "\xE2\x80\x8B"
                  "a"
                  "\xE2\x80\x8B"},    // nor is U+200B
             Case{" \xFF ", "\xFF"},  // malformed bytes stay
         }) {
        EXPECT_EQ(orvel::TrimUnicodeWhiteSpace(c.text), c.trimmed) << c.text;
    }
}

TEST(UnicodeTextTest, Utf8WellFormedness) {
    for (const char* valid : {"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
        EXPECT_TRUE(orvel::IsValidUtf8(valid)) << valid;
    }
    for (const char* invalid :
         {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_FALSE(orvel::IsValidUtf8(invalid)) << invalid;
    }
    EXPECT_EQ(orvel::ToValidUtf8("a\xFF"
                                 "b\xE2\x82"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(orvel::ToValidUtf8("\xC3\xA9"), "\xC3\xA9");
}

TEST(UnicodeTextTest, Utf8EncodingAtEveryLengthBoundaryDecodesBack) {
    struct Case {
        char32_t c;
        std::string_view bytes;
    };
    for (const Case& c :
         {Case{0x00, std::string_view("\0", 1)}, Case{0x7F, "\x7F"}, Case{0x80, "\xC2\x80"}, Case{0x7FF, "\xDF\xBF"},
          Case{0x800, "\xE0\xA0\x80"}, Case{0xD7FF, "\xED\x9F\xBF"}, Case{0xE000, "\xEE\x80\x80"},
          Case{0xFFFF, "\xEF\xBF\xBF"}, Case{0x10000, "\xF0\x90\x80\x80"}, Case{0x10FFFF, "\xF4\x8F\xBF\xBF"}}) {
        std::string out = "x";
        orvel::AppendUtf8(out, c.c);
        EXPECT_EQ(out.substr(1), c.bytes) << std::hex << static_cast<std::uint32_t>(c.c);
        std::size_t position = 1;
        EXPECT_EQ(orvel::DecodeUtf8(out, position), c.c);
        EXPECT_EQ(position, out.size());
    }
}

}  // namespace
