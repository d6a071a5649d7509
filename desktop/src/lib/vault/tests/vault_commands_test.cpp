// The six vault commands on a real runtime over the Secret Service of a private session.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "lib/app/dispatch_command.h"
#include "lib/commands.h"
#include "lib/vault/credential_entry.h"
#include "lib/vault/device_token.h"
#include "lib/vault/utf16le.h"
#include "lib/vault/vault_commands.h"
#include "platform/credential_store.h"
#include "platform/fault_injection.h"
#include "platform/host/secret_service_session.h"
#include "testing/command_runner.h"

namespace {

using orvel::CommandResult;
using orvel::Runtime;
using orvel::SecretText;
using orvel::testing::Shown;
using platform::host::SecretServiceEnvironment;
using platform::host::SecretServiceSession;

const auto* const kSession =
    ::testing::AddGlobalTestEnvironment(new SecretServiceEnvironment(SecretServiceSession::Store::kSecretService));

const std::string kToken = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c4b3a29180f7e6d5c";
const std::string kOtherToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kUpperToken = "8d3f0c2b9a7e6d5c4b3a29180f7e6d5c4b3a29180F7e6d5c4b3a29180f7e6d5c";
const std::string kProfile = "2f7a6d5c-8b1e-4c3a-9d2f-1e0b7c6a5d4e";
const std::string kOtherProfile = "7c0e9b1a-3d2f-4e5a-8b6c-9d0e1f2a3b4c";
const std::string kTokenTarget = "device-token.com.orvelvpn.desktop";
const std::string kProfileTarget = "remote-vpn-profile-id.com.orvelvpn.desktop";

constexpr char kNull[] = "null";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string Rejected(const std::string& text) { return "rejected: " + text; }

// Leaves a record as another writer would, with any blob.
void WriteRaw(const std::string& target, const std::string& blob) {
    platform::GenericCredential record;
    record.targetName = target;
    record.userName = target.substr(0, target.find('.'));
    record.blob = blob;
    ASSERT_EQ(platform::WriteGenericCredential(record), platform::CredentialStatus::kSuccess);
}

std::string Utf16(const std::string& text) { return *orvel::vault::EncodeUtf16Le(text); }

using Command = std::function<asio::awaitable<CommandResult>(Runtime&)>;

Command StoreToken(std::string token) {
    return
        [token](Runtime& runtime) { return orvel::store_device_credential(runtime, SecretText(std::string(token))); };
}
Command HasToken() {
    return [](Runtime& runtime) { return orvel::has_device_credential(runtime); };
}
Command ClearToken() {
    return [](Runtime& runtime) { return orvel::clear_device_credential(runtime); };
}
Command StoreProfile(std::string profileId) {
    return [profileId](Runtime& runtime) { return orvel::store_remote_profile_id(runtime, profileId); };
}
Command LoadProfile() {
    return [](Runtime& runtime) { return orvel::load_remote_profile_id(runtime); };
}
Command ClearProfile(std::string profileId) {
    return [profileId](Runtime& runtime) { return orvel::clear_remote_profile_id(runtime, profileId); };
}

// A command with the answer it must give.
struct Step {
    Command command;
    std::string answer;
};

struct VaultCase {
    const char* name;
    std::vector<Step> before;                  // run first, each with its answer checked
    std::function<void()> prepare;             // store state or faults set up after `before`
    Step step;                                 // the case itself
    std::optional<Step> after = std::nullopt;  // what the store answers afterwards
};

class VaultCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        platform::ClearInjectedFaults();
        platform::DeleteGenericCredential(kTokenTarget);
        platform::DeleteGenericCredential(kProfileTarget);
    }

    std::string Run(const Step& step) { return Shown(orvel::testing::Run(runtime_, step.command(runtime_))); }

    Runtime runtime_{2, 2};
};

const VaultCase kCases[] = {
    // Device credential
    {"token with an upper-case digit",
     {},
     {},
     {StoreToken(kUpperToken), Rejected("Jeton d’appareil invalide")},
     Step{HasToken(), "false"}},
    {"token with a line end",
     {},
     {},
     {StoreToken(kToken + "\n"), Rejected("Jeton d’appareil invalide")},
     Step{HasToken(), "false"}},
    {"token of 63 digits",
     {},
     {},
     {StoreToken(kToken.substr(1)), Rejected("Jeton d’appareil invalide")},
     Step{HasToken(), "false"}},
    {"empty token", {}, {}, {StoreToken(""), Rejected("Jeton d’appareil invalide")}, Step{HasToken(), "false"}},
    {"invalid token leaves the stored one",
     {{StoreToken(kToken), kNull}},
     {},
     {StoreToken(kUpperToken), Rejected("Jeton d’appareil invalide")},
     Step{HasToken(), "true"}},
    {"token stored", {}, {}, {StoreToken(kToken), kNull}, Step{HasToken(), "true"}},
    {"no token", {}, {}, {HasToken(), "false"}},
    {"token written by another tool in upper case",
     {},
     [] { WriteRaw(kTokenTarget, Utf16(kUpperToken)); },
     {HasToken(), "false"}},
    {"token written by another tool with a trailing space",
     {},
     [] { WriteRaw(kTokenTarget, Utf16(kToken.substr(1) + " ")); },
     {HasToken(), "false"}},
    {"token blob of odd length", {}, [] { WriteRaw(kTokenTarget, "abc"); }, {HasToken(), "false"}},
    {"token unreadable",
     {{StoreToken(kToken), kNull}},
     [] { platform::InjectFault("CredReadW"); },
     {HasToken(), "false"}},
    {"token not written",
     {},
     [] { platform::InjectFault("CredWriteW"); },
     {StoreToken(kToken), Rejected("Impossible de protéger le jeton dans le coffre-fort système")},
     Step{HasToken(), "false"}},
    {"clear with no token", {}, {}, {ClearToken(), kNull}},
    {"clear twice",
     {{StoreToken(kToken), kNull}, {ClearToken(), kNull}},
     {},
     {ClearToken(), kNull},
     Step{HasToken(), "false"}},
    {"clear an invalid stored value",
     {},
     [] { WriteRaw(kTokenTarget, Utf16(kUpperToken)); },
     {ClearToken(), kNull},
     Step{ClearToken(), kNull}},
    {"token not deleted",
     {{StoreToken(kToken), kNull}},
     [] { platform::InjectFault("CredDeleteW"); },
     {ClearToken(), Rejected("Impossible de supprimer le jeton du coffre-fort système")},
     Step{HasToken(), "true"}},
    // Protected profile identifier
    {"store an invalid identifier",
     {},
     {},
     {StoreProfile(kProfile.substr(1) + "A"), Rejected("Identifiant de profil invalide")},
     Step{LoadProfile(), kNull}},
    {"store replaces the identifier",
     {{StoreProfile(kProfile), kNull}},
     {},
     {StoreProfile(kOtherProfile), kNull},
     Step{LoadProfile(), Quoted(kOtherProfile)}},
    {"identifier not written",
     {},
     [] { platform::InjectFault("CredWriteW"); },
     {StoreProfile(kProfile), Rejected("Impossible de protéger le profil VPN dans le coffre-fort système")},
     Step{LoadProfile(), kNull}},
    {"load with nothing stored", {}, {}, {LoadProfile(), kNull}},
    {"load with an empty value",
     {},
     [] { WriteRaw(kProfileTarget, ""); },
     {LoadProfile(), Rejected("Le profil VPN protégé est invalide")}},
    {"load an identifier in upper case",
     {},
     [] { WriteRaw(kProfileTarget, Utf16("2F7A6D5C-8B1E-4C3A-9D2F-1E0B7C6A5D4E")); },
     {LoadProfile(), Rejected("Le profil VPN protégé est invalide")}},
    {"load a blob of odd length",
     {},
     [] { WriteRaw(kProfileTarget, std::string(71, 'a')); },
     {LoadProfile(), Rejected("Impossible de lire le profil VPN du coffre-fort système")}},
    {"load unreadable",
     {{StoreProfile(kProfile), kNull}},
     [] { platform::InjectFault("CredReadW"); },
     {LoadProfile(), Rejected("Impossible de lire le profil VPN du coffre-fort système")}},
    {"clear an invalid identifier with nothing stored",
     {},
     {},
     {ClearProfile("not-a-profile"), Rejected("Identifiant de profil invalide")}},
    {"clear with nothing stored", {}, {}, {ClearProfile(kProfile), kNull}},
    {"clear twice",
     {{StoreProfile(kProfile), kNull}, {ClearProfile(kProfile), kNull}},
     {},
     {ClearProfile(kProfile), kNull},
     Step{LoadProfile(), kNull}},
    {"clear naming another identifier",
     {{StoreProfile(kProfile), kNull}},
     {},
     {ClearProfile(kOtherProfile), Rejected("Le profil VPN protégé a changé ; suppression refusée")},
     Step{LoadProfile(), Quoted(kProfile)}},
    {"clear over an invalid stored text",
     {},
     [] { WriteRaw(kProfileTarget, Utf16("not-a-profile")); },
     {ClearProfile(kProfile), Rejected("Le profil VPN protégé a changé ; suppression refusée")},
     Step{LoadProfile(), Rejected("Le profil VPN protégé est invalide")}},
    {"clear unreadable",
     {{StoreProfile(kProfile), kNull}},
     [] { platform::InjectFault("CredReadW"); },
     {ClearProfile(kProfile), Rejected("Impossible de lire le profil VPN du coffre-fort système")},
     Step{LoadProfile(), Quoted(kProfile)}},
    {"identifier not deleted",
     {{StoreProfile(kProfile), kNull}},
     [] { platform::InjectFault("CredDeleteW"); },
     {ClearProfile(kProfile), Rejected("Impossible de supprimer le profil VPN du coffre-fort système")},
     Step{LoadProfile(), Quoted(kProfile)}},
};

TEST_F(VaultCommandsTest, AnswerEachCaseAsTheVaultRulesSay) {
    for (const VaultCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Clear();
        for (const Step& step : c.before) ASSERT_EQ(Run(step), step.answer);
        if (c.prepare) c.prepare();
        const std::string answer = Run(c.step);
        EXPECT_EQ(answer, c.step.answer);
        EXPECT_EQ(answer.find(kToken), std::string::npos);  // the device credential is never answered
        platform::ClearInjectedFaults();
        if (c.after) {
            EXPECT_EQ(Run(*c.after), c.after->answer);
        }
    }
}

TEST_F(VaultCommandsTest, TheSecondTokenStoredIsTheOneKept) {
    ASSERT_EQ(Run({StoreToken(kToken), kNull}), kNull);
    ASSERT_EQ(Run({StoreToken(kOtherToken), kNull}), kNull);
    auto loaded = orvel::load_device_token();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text(), kOtherToken);
    platform::GenericCredential record;
    ASSERT_EQ(platform::ReadGenericCredential(kTokenTarget, record), platform::CredentialStatus::kSuccess);
    EXPECT_EQ(record.blob, Utf16(kOtherToken));
    EXPECT_EQ(record.userName, "device-token");
}

TEST_F(VaultCommandsTest, AnEntryWrittenBySecretToolIsFound) {
    ASSERT_EQ(SecretServiceSession::Run({"secret-tool", "store", "--label=" + kProfileTarget, "type", "1",
                                         "target_name", kProfileTarget, "user_name", "remote-vpn-profile-id"},
                                        Utf16(kProfile)),
              0);
    EXPECT_EQ(Run({LoadProfile(), {}}), Quoted(kProfile));
    EXPECT_EQ(Run({ClearProfile(kProfile), {}}), kNull);
    EXPECT_EQ(Run({LoadProfile(), {}}), kNull);
}

// The program's dispatcher routes the six page names to these bodies, their arguments decoded first.
TEST_F(VaultCommandsTest, ThePageReachesTheSixCommandsThroughTheDispatcher) {
    orvel::CommandDispatcher dispatcher(runtime_, std::make_shared<orvel::AppState>(), orvel::ProgramCommandBodies());
    auto call = [&](std::string command, nlohmann::json arguments) {
        auto answered = std::make_shared<std::promise<CommandResult>>();
        auto answer = answered->get_future();
        orvel::PageCall page{std::move(command), std::move(arguments),
                             [answered](CommandResult result) { answered->set_value(std::move(result)); }, "main",
                             "main"};
        EXPECT_TRUE(dispatcher.DispatchCommand(page));
        return Shown(answer.get());
    };
    const auto none = nlohmann::json::object();
    EXPECT_EQ(call("store_device_credential", {{"token", kToken}}), kNull);
    EXPECT_EQ(call("has_device_credential", none), "true");
    EXPECT_NE(call("store_device_credential", {{"token", 42}}).rfind("rejected: ", 0), std::string::npos);
    auto stored = orvel::load_device_token();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text(), kToken);
    EXPECT_EQ(call("store_remote_profile_id", {{"profileId", kProfile}}), kNull);
    EXPECT_EQ(call("load_remote_profile_id", none), Quoted(kProfile));
    EXPECT_EQ(call("clear_remote_profile_id", {{"profileId", kProfile}}), kNull);
    EXPECT_EQ(call("load_remote_profile_id", none), kNull);
    EXPECT_EQ(call("clear_device_credential", none), kNull);
    EXPECT_EQ(call("has_device_credential", none), "false");
}

TEST_F(VaultCommandsTest, ABodyThatFailsAnswersTheVaultFailure) {
    auto throwing = orvel::vault::RunVaultBody(runtime_, []() -> CommandResult { throw std::bad_alloc(); });
    EXPECT_EQ(Shown(orvel::testing::Run(runtime_, std::move(throwing))), Rejected("Échec du coffre-fort système"));
}

// With every store call slowed down, ten has_device_credential calls wait on the pool for blocking
// work: the runtime's single worker thread still runs another task at once.
TEST_F(VaultCommandsTest, ASlowStoreNeverHoldsAWorkerThread) {
    Runtime runtime(1, 4);
    ASSERT_EQ(
        Shown(orvel::testing::Run(runtime, orvel::store_device_credential(runtime, SecretText(std::string(kToken))))),
        kNull);
    platform::InjectDelay("CredReadW", std::chrono::milliseconds(100));
    std::vector<std::future<CommandResult>> checks;
    for (int i = 0; i < 10; ++i)
        checks.push_back(orvel::testing::Start(runtime, orvel::has_device_credential(runtime)));
    auto other = asio::co_spawn(
        runtime.workers(), []() -> asio::awaitable<int> { co_return 1; }, asio::use_future);
    EXPECT_EQ(other.get(), 1);
    int answered = 0;
    for (auto& check : checks) answered += check.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    EXPECT_LT(answered, 10);
    for (auto& check : checks) EXPECT_EQ(Shown(check.get()), "true");
}

}  // namespace
