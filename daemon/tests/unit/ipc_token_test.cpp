#include "ipc_token.h"

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host/file_security.h"
#include "platform/host/scoped_host_root.h"
#include "process_objects.h"
#include "protected_storage.h"

namespace {

bool IsLowerHex(std::string_view text) { return text.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// gIpcToken is written once per process, so the whole life of a token is one test.
TEST(InitializeIpcTokenTest, NoTokenWithoutRandomBytesThenOneTokenAndItsFile) {
    platform::host::ScopedHostRoot root;

    platform::InjectFault("BCryptGenRandom");
    EXPECT_FALSE(InitializeIpcToken());
    EXPECT_TRUE(gIpcToken.View().empty());
    EXPECT_EQ(platform::QueryPathKind(IpcTokenPath()), platform::PathKind::kMissing);

    ASSERT_TRUE(InitializeIpcToken());
    const std::string token(gIpcToken.View());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(IsLowerHex(token));
    EXPECT_EQ(platform::ReadWholeFile(IpcTokenPath()), token);
    auto security = platform::host::ReadRecordedFileSecurity(IpcTokenPath());
    ASSERT_TRUE(security);
    EXPECT_EQ(security->dacl, kUsersReadableDacl);
    EXPECT_TRUE(security->hidden && security->notContentIndexed);

    gIpcToken.Publish(std::string(64, '0'));
    EXPECT_EQ(gIpcToken.View(), token) << "a published token never changes";
}

TEST(BearerValueMatchesTest, OnlyTheExactValueMatches) {
    const std::string token(64, 'a');
    EXPECT_TRUE(BearerValueMatches("Bearer " + token, token));
    for (const std::string& received : {
             std::string(),
             token,
             "bearer " + token,
             "BEARER " + token,
             "Bearer  " + token,
             "Bearer " + token + "\n",
             "Bearer " + token.substr(1),
             "Bearer " + token.substr(1) + "b",
             std::string("Bearer "),
             "Bearer " + std::string(64, 'A'),
         }) {
        EXPECT_FALSE(BearerValueMatches(received, token)) << received;
    }
    EXPECT_FALSE(BearerValueMatches("Bearer ", "")) << "no token, no access";
}

}  // namespace
