// The stand-in's texts are the Linux ones for the errno each Win32 number stands for.

#include "platform/system_error_message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HostSystemErrorMessageTest, TextIsStrerrorOfTheMatchingErrno) {
    EXPECT_EQ(platform::SystemErrorMessage(platform::kErrorFileNotFound), std::strerror(ENOENT));
    EXPECT_EQ(platform::SystemErrorMessage(platform::kErrorPathNotFound), std::strerror(ENOENT));
    EXPECT_EQ(platform::SystemErrorMessage(platform::kErrorAccessDenied), std::strerror(EACCES));
    EXPECT_EQ(platform::SystemErrorMessage(platform::kErrorSharingViolation), std::strerror(EBUSY));
}

}  // namespace
