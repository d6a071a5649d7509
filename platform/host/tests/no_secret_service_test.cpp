// A desktop session whose bus has no Secret Service: every credential-store call fails as an
// unreachable logon session does on Windows, and none waits for a service to appear.

#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/host/secret_service_session.h"

namespace {

using platform::CredentialStatus;
using platform::host::SecretServiceEnvironment;
using platform::host::SecretServiceSession;

const auto* const kSession =
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment(SecretServiceSession::Store::kNone));

TEST(NoSecretService, EveryCallFails) {
    platform::GenericCredential record;
    record.targetName = "device-token.com.orvelvpn.desktop";
    record.userName = "device-token";
    record.blob = "xx";
    EXPECT_EQ(platform::WriteGenericCredential(record), CredentialStatus::kFailed);
    EXPECT_EQ(platform::LastError(), platform::kErrorNoSuchLogonSession);
    platform::GenericCredential read;
    EXPECT_EQ(platform::ReadGenericCredential(record.targetName, read), CredentialStatus::kFailed);
    EXPECT_EQ(platform::LastError(), platform::kErrorNoSuchLogonSession);
    EXPECT_EQ(platform::DeleteGenericCredential(record.targetName), CredentialStatus::kFailed);
    EXPECT_EQ(platform::LastError(), platform::kErrorNoSuchLogonSession);
}

}  // namespace
