// The vault's entries in the real credential store: the Secret Service of a private session on
// Linux, Wine's Credential Manager in the Windows tree.

#include <gtest/gtest.h>

#include <string>

#include "lib/vault/credential_entry.h"
#include "lib/vault/device_token.h"
#include "platform/credential_store.h"

namespace {

using orvel::CredentialError;

const std::string kCredential = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c";
const std::string kCredentialTarget = "device-token.com.orvelvpn.desktop";

class CredentialEntryTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        platform::DeleteGenericCredential(kCredentialTarget);
        platform::DeleteGenericCredential("remote-vpn-profile-id.com.orvelvpn.desktop");
    }

    // A record another writer left, with whatever blob it chose.
    static void WriteBlob(const std::string& blob) {
        platform::GenericCredential record;
        record.targetName = kCredentialTarget;
        record.userName = "device-token";
        record.blob = blob;
        ASSERT_EQ(platform::WriteGenericCredential(record), platform::CredentialStatus::kSuccess);
    }
};

TEST_F(CredentialEntryTest, StoresTheDeviceCredentialAsTheRecordItIsKnownBy) {
    auto entry = orvel::credential_entry(orvel::DEVICE_TOKEN_ENTRY);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->target_name(), kCredentialTarget);
    ASSERT_TRUE(entry->set_value(kCredential));

    platform::GenericCredential record;
    ASSERT_EQ(platform::ReadGenericCredential(kCredentialTarget, record), platform::CredentialStatus::kSuccess);
    EXPECT_EQ(record.targetName, kCredentialTarget);
    EXPECT_EQ(record.userName, "device-token");
    EXPECT_EQ(record.type, platform::kCredTypeGeneric);
    EXPECT_EQ(record.persist, platform::kCredPersistEnterprise);
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.targetAlias, "");
    EXPECT_NE(record.comment.find("'com.orvelvpn.desktop'"), std::string::npos) << record.comment;
    EXPECT_NE(record.comment.find("'device-token'"), std::string::npos) << record.comment;
    ASSERT_EQ(record.blob.size(), 128u);
    for (std::size_t i = 0; i < kCredential.size(); ++i) {
        EXPECT_EQ(record.blob[2 * i], kCredential[i]);
        EXPECT_EQ(record.blob[2 * i + 1], '\0');
    }

    auto value = entry->get_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->text(), kCredential);
    auto loaded = orvel::load_device_token();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text(), kCredential);

    EXPECT_TRUE(entry->delete_value());
    EXPECT_EQ(entry->get_value().error(), CredentialError::NotFound);
    EXPECT_EQ(entry->delete_value().error(), CredentialError::NotFound);
    EXPECT_FALSE(orvel::load_device_token());
}

TEST_F(CredentialEntryTest, ReadsBlobsAsUtf16Text) {
    auto entry = orvel::credential_entry(orvel::DEVICE_TOKEN_ENTRY);
    ASSERT_TRUE(entry);
    WriteBlob("");
    auto empty = entry->get_value();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "");
    for (const std::string& blob : {std::string("abc"), std::string("\x00\xd8", 2)}) {
        WriteBlob(blob);
        auto value = entry->get_value();
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), CredentialError::Failed);
        EXPECT_FALSE(orvel::load_device_token());
    }
}

TEST_F(CredentialEntryTest, RefusesNamesBeyondTheStoresLimits) {
    EXPECT_TRUE(orvel::credential_entry(std::string(513, 'u')));
    EXPECT_FALSE(orvel::credential_entry(std::string(514, 'u')));
    EXPECT_FALSE(orvel::credential_entry("\xff"));
}

}  // namespace
