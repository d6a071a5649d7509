// UTF-8 to UTF-16 through the seam. Built for both backends, so the stand-in is held to what
// Windows does.

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32_error.h"

namespace {

std::wstring Wide(std::u16string_view units) { return std::wstring(units.begin(), units.end()); }

int Convert(std::string_view text, wchar_t* output, int capacity) {
    return platform::ConvertUtf8ToUtf16(text.data(), static_cast<int>(text.size()), output, capacity);
}

TEST(ConvertUtf8ToUtf16Test, CountsThenWritesUtf16Units) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
    const std::wstring expected = Wide(u"a\u00E9\u20AC\U0001F600");
    ASSERT_EQ(Convert(text, nullptr, 0), 5);
    std::wstring output(5, L'\0');
    EXPECT_EQ(Convert(text, output.data(), 5), 5);
    EXPECT_EQ(output, expected);
}

TEST(ConvertUtf8ToUtf16Test, FailuresTellWhy) {
    wchar_t output[8] = {};
    struct Case {
        const char* what;
        std::string text;
        int capacity;
        platform::Win32Error error;
    };
    for (const Case& c : {
             Case{"truncated sequence", "ab\xC3", 0, platform::kErrorNoUnicodeTranslation},
             Case{"lone continuation byte", "\x80", 0, platform::kErrorNoUnicodeTranslation},
             Case{"overlong form", "\xC0\xAF", 0, platform::kErrorNoUnicodeTranslation},
             Case{"encoded surrogate", "\xED\xA0\x80", 0, platform::kErrorNoUnicodeTranslation},
             Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, platform::kErrorNoUnicodeTranslation},
             Case{"invalid byte", "ok\xFF", 8, platform::kErrorNoUnicodeTranslation},
             Case{"output too small", "abc", 2, platform::kErrorInsufficientBuffer},
         }) {
        EXPECT_EQ(Convert(c.text, output, c.capacity), 0) << c.what;
        EXPECT_EQ(platform::LastError(), c.error) << c.what;
    }
    EXPECT_EQ(platform::ConvertUtf8ToUtf16("abc", 0, nullptr, 0), 0);
    EXPECT_EQ(platform::LastError(), platform::kErrorInvalidParameter);
}

}  // namespace
