// Text rules of the vault: the blob's UTF-16LE form and the device credential.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/vault/device_token.h"
#include "lib/vault/utf16le.h"

namespace {

using orvel::vault::DecodeUtf16Le;
using orvel::vault::EncodeUtf16Le;

struct Utf16Case {
    const char* name;
    std::string text;   // UTF-8
    std::string bytes;  // UTF-16LE
};

const Utf16Case kRoundTrips[] = {
    {"empty", "", ""},
    {"ascii", "ab", std::string("a\0b\0", 4)},
    {"two-byte", "é", std::string("\xe9\0", 2)},
    {"three-byte", "’", "\x19\x20"},
    {"surrogate pair", "\xf0\x9f\x94\x91", "\x3d\xd8\x11\xdd"},  // U+1F511
};

TEST(Utf16Le, EncodesAndDecodesWithoutTerminator) {
    for (const auto& c : kRoundTrips) {
        EXPECT_EQ(EncodeUtf16Le(c.text), c.bytes) << c.name;
        EXPECT_EQ(DecodeUtf16Le(c.bytes), c.text) << c.name;
    }
    EXPECT_EQ(EncodeUtf16Le(std::string(64, 'f'))->size(), 128u);
    EXPECT_EQ(EncodeUtf16Le("2f7a6d5c-8b1e-4c3a-9d2f-1e0b7c6a5d4e")->size(), 72u);
}

TEST(Utf16Le, RefusesWhatIsNotUtf16Text) {
    for (const std::string& bytes : {std::string("a"), std::string("a\0b", 3), std::string("\x00\xd8", 2),
                                     std::string("\x00\xdc"
                                                 "a\0",
                                                 4),
                                     std::string("\x00\xd8"
                                                 "a\0",
                                                 4),
                                     std::string("\x00\xd8\x00\xd8\x00\xdc", 6)}) {
        EXPECT_EQ(DecodeUtf16Le(bytes), std::nullopt) << testing::PrintToString(bytes);
    }
}

TEST(Utf16Le, RefusesWhatIsNotUtf8Text) {
    for (const char* text : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
        EXPECT_EQ(EncodeUtf16Le(text), std::nullopt) << testing::PrintToString(std::string(text));
    }
}

TEST(DeviceToken, IsSixtyFourLowerCaseHexadecimalDigits) {
    const std::string valid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(orvel::is_valid_device_token(valid));
    std::string upper = valid;
    upper[10] = 'A';
    for (const std::string& invalid : {upper, valid + "\n", valid.substr(1), std::string(), " " + valid.substr(1),
                                       valid.substr(1) + "g", valid + "0"}) {
        EXPECT_FALSE(orvel::is_valid_device_token(invalid)) << testing::PrintToString(invalid);
    }
}

}  // namespace
