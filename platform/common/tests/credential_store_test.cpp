// The credential store's contract, run by both backends: the Credential Manager on Windows (under
// Wine here) and the Secret Service stand-in on Linux.

#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.h"
#include "platform/win32_error.h"

namespace {

using platform::CredentialStatus;
using platform::GenericCredential;

// Every test names its own target and deletes it, whatever the store held before.
class CredentialStoreTest : public ::testing::Test {
protected:
    void TearDown() override { platform::DeleteGenericCredential(target_); }

    GenericCredential Record(std::string blob) const {
        GenericCredential record;
        record.targetName = target_;
        record.userName = "device-token";
        record.comment = "OrvelVPN test credential for 'device-token'";
        record.blob = std::move(blob);
        return record;
    }

    std::string target_ = std::string("orvelvpn-test-") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".com.orvelvpn.desktop";
};

std::string Utf16Bytes(std::size_t units) {
    std::string bytes;
    for (std::size_t i = 0; i < units; ++i) bytes += {static_cast<char>('a' + i % 6), '\0'};
    return bytes;
}

TEST_F(CredentialStoreTest, ReadsTheRecordBackFieldByField) {
    ASSERT_EQ(platform::WriteGenericCredential(Record(Utf16Bytes(64))), CredentialStatus::kSuccess);
    GenericCredential read;
    ASSERT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kSuccess);
    EXPECT_EQ(read.targetName, target_);
    EXPECT_EQ(read.userName, "device-token");
    EXPECT_EQ(read.type, platform::kCredTypeGeneric);
    EXPECT_EQ(read.persist, platform::kCredPersistEnterprise);
    EXPECT_EQ(read.flags, 0u);
    EXPECT_EQ(read.comment, "OrvelVPN test credential for 'device-token'");
    EXPECT_EQ(read.targetAlias, "");
    EXPECT_EQ(read.blob.size(), 128u);
    EXPECT_EQ(read.blob, Utf16Bytes(64));
}

TEST_F(CredentialStoreTest, AWriteReplacesTheCredentialOfTheSameTarget) {
    ASSERT_EQ(platform::WriteGenericCredential(Record(Utf16Bytes(36))), CredentialStatus::kSuccess);
    GenericCredential second = Record(Utf16Bytes(64));
    second.comment = "another comment";
    ASSERT_EQ(platform::WriteGenericCredential(second), CredentialStatus::kSuccess);
    GenericCredential read;
    ASSERT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kSuccess);
    EXPECT_EQ(read.blob, Utf16Bytes(64));
    EXPECT_EQ(read.comment, "another comment");
    EXPECT_EQ(platform::DeleteGenericCredential(target_), CredentialStatus::kSuccess);
    EXPECT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kNotFound);
}

TEST_F(CredentialStoreTest, MissingCredentialsAreNotFound) {
    GenericCredential read;
    EXPECT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kNotFound);
    EXPECT_EQ(platform::LastError(), platform::kErrorNotFound);
    EXPECT_EQ(platform::DeleteGenericCredential(target_), CredentialStatus::kNotFound);
    ASSERT_EQ(platform::WriteGenericCredential(Record("xx")), CredentialStatus::kSuccess);
    EXPECT_EQ(platform::DeleteGenericCredential(target_), CredentialStatus::kSuccess);
    EXPECT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kNotFound);
    EXPECT_EQ(platform::DeleteGenericCredential(target_), CredentialStatus::kNotFound);
}

TEST_F(CredentialStoreTest, BlobsAreKeptByteForByte) {
    for (const std::string& blob : {std::string(), std::string("\0\xff\x01", 3), std::string("\x00\xd8", 2)}) {
        ASSERT_EQ(platform::WriteGenericCredential(Record(blob)), CredentialStatus::kSuccess);
        GenericCredential read;
        ASSERT_EQ(platform::ReadGenericCredential(target_, read), CredentialStatus::kSuccess);
        EXPECT_EQ(read.blob, blob);
    }
}

}  // namespace
