#include "ipc/ipc_token.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/host/scoped_host_root.h"
#include "testing/token_file.h"

namespace orvel {
namespace {

const std::string kToken(64, 'a');

TEST(IpcTokenTest, ReadsTheWholeFileUnchanged) {
    platform::host::ScopedHostRoot root;
    for (const std::string& content : {kToken, kToken + "\r\n", std::string(), std::string("\xEF\xBB\xBF") + kToken}) {
        testing::WriteIpcTokenFile(content);
        const Outcome<SecretText> read = read_ipc_token();
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(read->text(), content);
    }
}

TEST(IpcTokenTest, ReadFailuresNameTheirCause) {
    platform::host::ScopedHostRoot root;
    EXPECT_EQ(read_ipc_token().error().text, std::string(std::strerror(ENOENT)) + " (os error 2)");

    testing::WriteIpcTokenFile(kToken.substr(0, 32) + "\xC3" + kToken.substr(32));
    EXPECT_EQ(read_ipc_token().error().text, "stream did not contain valid UTF-8");
}

TEST(IpcTokenTest, AcceptsExactlySixtyFourLowerCaseHexDigits) {
    EXPECT_TRUE(IsAcceptedIpcToken("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    for (const std::string& refused : {
             std::string(),
             std::string(63, 'a'),
             std::string(65, 'a'),
             std::string(64, 'A'),
             std::string(63, 'a') + "g",
             std::string(63, 'a') + " ",
         }) {
        EXPECT_FALSE(IsAcceptedIpcToken(refused)) << refused;
    }
}

}  // namespace
}  // namespace orvel
