// The system's error texts through the seam. Built for both backends.

#include "platform/system_error_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemErrorMessageTest, KnownNumbersHaveTheirOwnText) {
    const std::string notFound = platform::SystemErrorMessage(platform::kErrorFileNotFound);
    const std::string denied = platform::SystemErrorMessage(platform::kErrorAccessDenied);
    for (const std::string& text : {notFound, denied}) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
    }
    EXPECT_NE(notFound, denied);
}

TEST(SystemErrorMessageTest, NumberWithoutTextIsNamedByItsValue) {
    EXPECT_EQ(platform::SystemErrorMessage(0x2FFFFFFF), "Unknown error 805306367");
}

}  // namespace
