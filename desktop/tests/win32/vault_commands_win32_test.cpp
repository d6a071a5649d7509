// The six vault commands through the dispatcher, as page calls, on Wine's Credential Manager; the
// records they leave are read back with CredReadW itself, not through the program's store code.

// Asio's socket headers need Winsock 2 ahead of windows.h.
#include <winsock2.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <wincred.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "page_calls.h"

namespace {

const std::string kToken = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c";
const std::string kProfile = "2f7a6d5c-8b1e-4c3a-9d2f-1e0b7c6a5d4e";
const std::string kOtherProfile = "7c0e9b1a-3d2f-4e5a-8b6c-9d0e1f2a3b4c";
const std::wstring kTokenTarget = L"device-token.com.orvelvpn.desktop";
const std::wstring kProfileTarget = L"remote-vpn-profile-id.com.orvelvpn.desktop";

// A record's fields as CredReadW gives them.
struct Record {
    DWORD type = 0;
    DWORD persist = 0;
    DWORD flags = 0;
    std::wstring targetName;
    std::wstring userName;
    std::wstring comment;
    std::wstring blob;  // the blob as UTF-16 code units
};

std::wstring Field(const wchar_t* text) { return text == nullptr ? std::wstring() : std::wstring(text); }

std::optional<Record> ReadRecord(const std::wstring& target) {
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
    Record record;
    record.type = found->Type;
    record.persist = found->Persist;
    record.flags = found->Flags;
    record.targetName = Field(found->TargetName);
    record.userName = Field(found->UserName);
    record.comment = Field(found->Comment);
    const auto* units = reinterpret_cast<const wchar_t*>(found->CredentialBlob);
    record.blob.assign(units, found->CredentialBlobSize / sizeof(wchar_t));
    if (found->CredentialBlobSize % sizeof(wchar_t) != 0) record.blob += L"<odd length>";
    ::CredFree(found);
    return record;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

class VaultCommandsWin32Test : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        ::CredDeleteW(kTokenTarget.c_str(), CRED_TYPE_GENERIC, 0);
        ::CredDeleteW(kProfileTarget.c_str(), CRED_TYPE_GENERIC, 0);
    }
    std::string Call(const std::string& command, nlohmann::json arguments = nlohmann::json::object()) {
        return calls_.Call(command, std::move(arguments)).dump();
    }

    orvel::testing::PageCalls calls_{nullptr};
};

const std::string kNull = R"({"resolved":null})";
const std::string kTrue = R"({"resolved":true})";
const std::string kFalse = R"({"resolved":false})";

void ExpectRecord(const std::wstring& target, const std::wstring& user, const std::string& value) {
    const std::optional<Record> record = ReadRecord(target);
    ASSERT_TRUE(record) << "CredReadW failed: " << ::GetLastError();
    EXPECT_EQ(record->type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(record->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(record->flags, 0u);
    EXPECT_EQ(record->targetName, target);
    EXPECT_EQ(record->userName, user);
    EXPECT_EQ(record->comment.rfind(L"Written by OrvelVPN ", 0), 0u);
    EXPECT_NE(record->comment.find(L" for service 'com.orvelvpn.desktop', user '" + user + L"'"), std::wstring::npos);
    EXPECT_EQ(record->blob, Wide(value));
}

TEST_F(VaultCommandsWin32Test, DeviceCredentialStoredCheckedAndCleared) {
    EXPECT_EQ(Call("has_device_credential"), kFalse);
    EXPECT_EQ(Call("store_device_credential", {{"token", kToken}}), kNull);
    ExpectRecord(kTokenTarget, L"device-token", kToken);
    EXPECT_EQ(Call("has_device_credential"), kTrue);

    // An invalid credential is refused and leaves the stored one as it was.
    std::string upper = kToken;
    upper[40] = 'F';
    EXPECT_EQ(Call("store_device_credential", {{"token", upper}}), R"({"rejected":"Jeton d’appareil invalide"})");
    ExpectRecord(kTokenTarget, L"device-token", kToken);

    EXPECT_EQ(Call("clear_device_credential"), kNull);
    EXPECT_FALSE(ReadRecord(kTokenTarget));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(Call("has_device_credential"), kFalse);
    EXPECT_EQ(Call("clear_device_credential"), kNull);  // nothing to clear is no failure
}

TEST_F(VaultCommandsWin32Test, ProfileIdentifierStoredLoadedAndClearedOnlyByItsOwnValue) {
    EXPECT_EQ(Call("load_remote_profile_id"), kNull);
    EXPECT_EQ(Call("store_remote_profile_id", {{"profileId", kProfile}}), kNull);
    ExpectRecord(kProfileTarget, L"remote-vpn-profile-id", kProfile);
    EXPECT_EQ(Call("load_remote_profile_id"), R"({"resolved":")" + kProfile + "\"}");

    // Another identifier does not clear it; its own does.
    EXPECT_EQ(Call("clear_remote_profile_id", {{"profileId", kOtherProfile}}),
              R"({"rejected":"Le profil VPN protégé a changé ; suppression refusée"})");
    ExpectRecord(kProfileTarget, L"remote-vpn-profile-id", kProfile);
    EXPECT_EQ(Call("clear_remote_profile_id", {{"profileId", kProfile}}), kNull);
    EXPECT_FALSE(ReadRecord(kProfileTarget));
    EXPECT_EQ(Call("load_remote_profile_id"), kNull);

    EXPECT_EQ(Call("store_remote_profile_id", {{"profileId", "profile"}}),
              R"({"rejected":"Identifiant de profil invalide"})");
    EXPECT_FALSE(ReadRecord(kProfileTarget));
}

TEST_F(VaultCommandsWin32Test, ArgumentsAreCheckedByTheCommandFrame) {
    EXPECT_EQ(Call("store_device_credential"),
              R"({"rejected":"argument token of command store_device_credential: command store_device_credential is )"
              R"(missing the required key token"})");
    EXPECT_EQ(Call("Has_device_credential"), R"({"rejected":"Command Has_device_credential not found"})");
}

}  // namespace
