#include "lib/tunnel/profile_id.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kVersion4 = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc";

std::string WithByte(std::string text, std::size_t position, char byte) {
    text.replace(position, 1, 1, byte);
    return text;
}

TEST(ProfileIdTest, CanonicalLowerCaseIdentifiersOfEveryVersionAndVariantPass) {
    for (char version : {'1', '2', '3', '4', '5'}) {
        for (char variant : {'8', '9', 'a', 'b'}) {
            const std::string id = WithByte(WithByte(kVersion4, 14, version), 19, variant);
            EXPECT_TRUE(orvel::is_valid_profile_id(id)) << id;
        }
    }
}

TEST(ProfileIdTest, EverythingElseFails) {
    const std::string valid = kVersion4;
    const std::string cases[] = {
        "",
        "3F2B8C1E-9D4A-4B6E-8F00-123456789ABC",
        WithByte(valid, 0, 'A'),             // one upper-case letter
        "3f2b8c1e9d4a4b6e8f00123456789abc",  // no dashes, length 32
        WithByte(WithByte(WithByte(WithByte(valid, 8, '0'), 13, '0'), 18, '0'), 23, '0'),
        WithByte(valid, 7, '-'),  // dash out of place
        WithByte(valid, 8, '_'),
        WithByte(valid, 14, '0'),
        WithByte(valid, 14, '6'),
        WithByte(valid, 14, '9'),
        WithByte(valid, 14, 'a'),
        WithByte(valid, 19, '0'),
        WithByte(valid, 19, '7'),
        WithByte(valid, 19, 'c'),
        WithByte(valid, 19, 'f'),
        WithByte(valid, 35, 'g'),
        " " + valid,
        valid + " ",
        valid + "\n",
        "{" + valid + "}",
        "3f2b8c1e-9d4a-4b6e-8f00-12345678\xC3\xA9"
        "bc",  // 36 characters, 37 bytes
        "3f2b8c1e-9d4a-4b6e-8f00-1234567\xC3\xA9"
        "bc",  // 36 bytes holding a non-ASCII letter
    };
    for (const std::string& id : cases) EXPECT_FALSE(orvel::is_valid_profile_id(id)) << id;
}

}  // namespace
