// The Secret Service stand-in of the credential store: the shared contract runs beside these cases,
// all in a private session with gnome-keyring.

#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.h"
#include "platform/host/secret_service_session.h"

namespace {

using platform::CredentialStatus;
using platform::host::SecretServiceEnvironment;
using platform::host::SecretServiceSession;

const auto* const kSession =
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment(SecretServiceSession::Store::kSecretService));

int ItemsOf(const std::string& target) {
    std::string listing;
    SecretServiceSession::Run({"secret-tool", "search", "--all", "target_name", target}, {}, &listing);
    int items = 0;
    for (std::size_t at = listing.find("\n[/"); at != std::string::npos; at = listing.find("\n[/", at + 1)) ++items;
    return items + (listing.rfind("[/", 0) == 0 ? 1 : 0);
}

TEST(SecretService, FindsAnEntryAnotherToolWroteWithTheRecordsAttributes) {
    const std::string target = "remote-vpn-profile-id.com.orvelvpn.desktop";
    ASSERT_EQ(SecretServiceSession::Run({"secret-tool", "store", "--label=written by hand", "type", "1", "target_name",
                                         target, "user_name", "remote-vpn-profile-id", "persist", "3"},
                                        "hand-written"),
              0);
    platform::GenericCredential read;
    ASSERT_EQ(platform::ReadGenericCredential(target, read), CredentialStatus::kSuccess);
    EXPECT_EQ(read.blob, "hand-written");
    EXPECT_EQ(read.userName, "remote-vpn-profile-id");
    EXPECT_EQ(read.targetName, target);
    EXPECT_EQ(read.persist, platform::kCredPersistEnterprise);

    // Writing the credential again leaves one item, whatever the other tool's item held besides.
    platform::GenericCredential record;
    record.targetName = target;
    record.userName = "remote-vpn-profile-id";
    record.blob = "replaced";
    ASSERT_EQ(platform::WriteGenericCredential(record), CredentialStatus::kSuccess);
    EXPECT_EQ(ItemsOf(target), 1);
    std::string secret;
    SecretServiceSession::Run({"secret-tool", "lookup", "target_name", target, "type", "1"}, {}, &secret);
    EXPECT_EQ(secret, "replaced");
    EXPECT_EQ(platform::DeleteGenericCredential(target), CredentialStatus::kSuccess);
    EXPECT_EQ(ItemsOf(target), 0);
}

TEST(SecretService, ACredentialOfAnotherTypeIsNotTheGenericOne) {
    const std::string target = "device-token.com.orvelvpn.desktop";
    ASSERT_EQ(SecretServiceSession::Run({"secret-tool", "store", "--label=x", "type", "2", "target_name", target},
                                        "domain password"),
              0);
    platform::GenericCredential read;
    EXPECT_EQ(platform::ReadGenericCredential(target, read), CredentialStatus::kNotFound);
    EXPECT_EQ(platform::DeleteGenericCredential(target), CredentialStatus::kNotFound);
    SecretServiceSession::Run({"secret-tool", "clear", "type", "2", "target_name", target});
}

}  // namespace
