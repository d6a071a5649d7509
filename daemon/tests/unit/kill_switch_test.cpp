#include "kill_switch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "captured_stderr.h"
#include "platform/fault_injection.h"
#include "platform/host/filtering_policy.h"
#include "platform/host/host_root.h"
#include "platform/host/ordinary_user.h"
#include "platform/host/scoped_host_root.h"

extern char** environ;

namespace {

using platform::FilterAction;
using platform::FilterCondition;
using platform::FilterLayer;
using platform::host::FilterPolicy;
using platform::host::OutboundConnect;

constexpr const char* kWireGuard = "C:\\ProgramData\\OrvelVPN\\bin\\wireguard.exe";
constexpr const char* kWstunnel = "C:\\ProgramData\\OrvelVPN\\bin\\wstunnel.exe";
constexpr const char* kBrowser = "C:\\Program Files\\Browser\\browser.exe";

// Every filtering-engine call and the file-status query the kill switch makes.
constexpr const char* kEngineCalls[] = {
    "FwpmEngineOpen0",           "FwpmTransactionBegin0",    "FwpmTransactionCommit0", "FwpmTransactionAbort0",
    "FwpmSubLayerAdd0",          "FwpmSubLayerDeleteByKey0", "FwpmFilterAdd0",         "FwpmFilterDeleteById0",
    "FwpmGetAppIdFromFileName0", "GetFileAttributesA",
};

// The call that fails once after `skip` calls of it have succeeded.
struct InjectedFailure {
    const char* call;
    int skip;

    std::string Describe() const { return std::string(call) + " after " + std::to_string(skip); }
};

void FailEveryEngineCall() {
    for (const char* call : kEngineCalls) platform::InjectFault(call, -1);
}

class KillSwitchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {kWireGuard, kWstunnel, kBrowser}) Install(program);
    }

    static std::filesystem::path HostPath(const char* windowsPath) {
        return *platform::host::MapWindowsPath(windowsPath);
    }
    void Install(const char* program) const {
        std::filesystem::create_directories(HostPath(program).parent_path());
        std::ofstream(HostPath(program)) << "program";
    }
    void Uninstall(const char* program) const { std::filesystem::remove(HostPath(program)); }

    FilterPolicy Published() const { return platform::host::ReadPublishedPolicy(root_.Path()); }
    std::vector<std::uint64_t> PublishedIds() const {
        std::vector<std::uint64_t> ids;
        for (const auto& filter : Published().filters) ids.push_back(filter.id);
        return ids;
    }
    bool NothingInstalled() const {
        const FilterPolicy policy = Published();
        return policy.sublayers.empty() && policy.filters.empty();
    }
    std::optional<FilterAction> Decide(const char* program, const char* address) const {
        return platform::host::Classify(Published(), OutboundConnect{address, *platform::host::AppIdOfFile(program)});
    }

    platform::host::ScopedHostRoot root_;
    KillSwitch killSwitch_;
};

TEST_F(KillSwitchTest, EngagedPolicyIsTheSevenFiltersInTheirOrder) {
    ASSERT_TRUE(killSwitch_.OpenSession());
    ASSERT_TRUE(killSwitch_.Enable());

    const auto sessions = platform::host::ReadPublishedSessions(root_.Path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].displayName, L"OrvelVPN fail-closed session");
    EXPECT_EQ(sessions[0].flags, platform::kFwpmSessionFlagDynamic);
    const FilterPolicy& policy = sessions[0].policy;
    ASSERT_EQ(policy.sublayers.size(), 1u);
    EXPECT_EQ(policy.sublayers[0],
              (platform::FilterSublayer{kFailClosedSublayerKey, L"OrvelVPN fail-closed sublayer", L"", 0, 0xFFFF}));

    const FilterCondition loopback{platform::FilterField::kIpRemoteAddress, platform::FilterMatch::kEqual,
                                   std::uint32_t{0x7F000001}};
    const FilterCondition wireguard{platform::FilterField::kAleAppId, platform::FilterMatch::kEqual,
                                    *platform::host::AppIdOfFile(kWireGuard)};
    const FilterCondition wstunnel{platform::FilterField::kAleAppId, platform::FilterMatch::kEqual,
                                   *platform::host::AppIdOfFile(kWstunnel)};
    struct Expected {
        const wchar_t* name;
        const wchar_t* description;
        FilterLayer layer;
        std::vector<FilterCondition> conditions;
        FilterAction action;
        std::uint64_t weight;
    };
    constexpr auto kV4 = FilterLayer::kAleAuthConnectV4;
    constexpr auto kV6 = FilterLayer::kAleAuthConnectV6;
    const wchar_t* block = L"OrvelVPN fail-closed block";
    const wchar_t* blockText = L"Blocks traffic outside the VPN engine";
    const wchar_t* engine = L"OrvelVPN VPN-engine permit";
    const Expected expected[] = {
        {block, blockText, kV4, {}, FilterAction::kBlock, 10},
        {block, blockText, kV6, {}, FilterAction::kBlock, 10},
        {L"OrvelVPN loopback permit", L"", kV4, {loopback}, FilterAction::kPermit, 30},
        {engine, L"", kV4, {wireguard}, FilterAction::kPermit, 20},
        {engine, L"", kV6, {wireguard}, FilterAction::kPermit, 20},
        {engine, L"", kV4, {wstunnel}, FilterAction::kPermit, 20},
        {engine, L"", kV6, {wstunnel}, FilterAction::kPermit, 20},
    };
    ASSERT_EQ(policy.filters.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& filter = policy.filters[i];
        SCOPED_TRACE("filter " + std::to_string(i + 1));
        EXPECT_EQ(filter.name, expected[i].name);
        EXPECT_EQ(filter.description, expected[i].description);
        EXPECT_EQ(filter.layer, expected[i].layer);
        EXPECT_EQ(filter.conditions, expected[i].conditions);
        EXPECT_EQ(filter.action, expected[i].action);
        EXPECT_EQ(filter.weight, expected[i].weight);
        EXPECT_EQ(filter.subLayerKey, kFailClosedSublayerKey);
        EXPECT_EQ(filter.flags, 0u);
    }
}

TEST_F(KillSwitchTest, WithoutTheRelayProgramTheFirstFiveFilters) {
    for (bool asFolder : {false, true}) {
        Uninstall(kWstunnel);
        if (asFolder) std::filesystem::create_directories(HostPath(kWstunnel));
        ASSERT_TRUE(killSwitch_.OpenSession());
        ASSERT_TRUE(killSwitch_.Enable());
        const FilterPolicy policy = Published();
        ASSERT_EQ(policy.filters.size(), 5u) << asFolder;
        EXPECT_EQ(policy.filters[4].name, L"OrvelVPN VPN-engine permit");
        EXPECT_EQ(policy.filters[4].layer, FilterLayer::kAleAuthConnectV6);
        ASSERT_TRUE(killSwitch_.Disable());
        std::filesystem::remove_all(HostPath(kWstunnel));
    }
}

TEST_F(KillSwitchTest, WithoutTheWireGuardProgramNothingIsInstalled) {
    ASSERT_TRUE(killSwitch_.OpenSession());
    for (bool asFolder : {false, true}) {
        Uninstall(kWireGuard);
        if (asFolder) std::filesystem::create_directories(HostPath(kWireGuard));
        EXPECT_FALSE(killSwitch_.Enable()) << asFolder;
        EXPECT_TRUE(NothingInstalled()) << asFolder;
        EXPECT_TRUE(killSwitch_.Disable()) << "nothing is engaged";
        std::filesystem::remove_all(HostPath(kWireGuard));
    }
}

// The policy names its programs by path: one that another account owns, or a link to elsewhere, could
// be any program by the time it connects, so it is no engine of the service's.
TEST_F(KillSwitchTest, AnEngineProgramAnotherAccountCouldReplaceIsNotPermitted) {
    const auto elsewhere = root_.DriveC() / "Users/Public/program.exe";
    std::filesystem::create_directories(elsewhere.parent_path());
    std::ofstream(elsewhere) << "program";
    struct Case {
        const char* what;
        const char* program;
        bool linked;          // else owned by the ordinary user
        std::size_t filters;  // 0: nothing engaged
    };
    const Case cases[] = {
        {"wireguard.exe of another account", kWireGuard, false, 0},
        {"wireguard.exe a link to a file of the service's", kWireGuard, true, 0},
        {"wstunnel.exe of another account", kWstunnel, false, 5},
        {"wstunnel.exe a link to a file of the service's", kWstunnel, true, 5},
    };
    ASSERT_TRUE(killSwitch_.OpenSession());
    for (const Case& c : cases) {
        Install(c.program);
        if (c.linked) {
            std::filesystem::remove(HostPath(c.program));
            std::filesystem::create_symlink(elsewhere, HostPath(c.program));
        } else {
            ASSERT_EQ(
                ::chown(HostPath(c.program).c_str(), platform::host::kOrdinaryUser, platform::host::kOrdinaryUser), 0);
        }
        EXPECT_EQ(killSwitch_.Enable(), c.filters != 0) << c.what;
        EXPECT_EQ(Published().filters.size(), c.filters) << c.what;
        if (c.filters != 0) {
            EXPECT_EQ(Decide(c.program, "198.51.100.7"), FilterAction::kBlock) << c.what;
        }
        ASSERT_TRUE(killSwitch_.Disable());
        std::filesystem::remove(HostPath(c.program));
        Install(c.program);
    }
}

TEST_F(KillSwitchTest, ClosedObjectRefusesEnableAndDisable) {
    EXPECT_FALSE(killSwitch_.Enable());
    EXPECT_FALSE(killSwitch_.Disable());
    EXPECT_FALSE(killSwitch_.IsEngaged()) << "a Disable that fails for want of a session leaves nothing engaged";
    EXPECT_TRUE(platform::host::ReadPublishedSessions(root_.Path()).empty());
}

TEST_F(KillSwitchTest, EngagedOrEmptyAnswersWithoutCallingTheEngine) {
    ASSERT_TRUE(killSwitch_.OpenSession());
    FailEveryEngineCall();
    EXPECT_TRUE(killSwitch_.OpenSession()) << "already open";
    EXPECT_TRUE(killSwitch_.Disable()) << "nothing engaged";
    platform::ClearInjectedFaults();

    ASSERT_TRUE(killSwitch_.Enable());
    const auto ids = PublishedIds();
    FailEveryEngineCall();
    EXPECT_TRUE(killSwitch_.Enable()) << "already engaged";
    platform::ClearInjectedFaults();
    EXPECT_EQ(PublishedIds(), ids);
    EXPECT_EQ(platform::host::ReadPublishedSessions(root_.Path()).size(), 1u);
}

TEST_F(KillSwitchTest, EnableAfterDisableInstallsAFreshSet) {
    ASSERT_TRUE(killSwitch_.OpenSession());
    ASSERT_TRUE(killSwitch_.Enable());
    const auto first = PublishedIds();
    ASSERT_TRUE(killSwitch_.Disable());
    EXPECT_TRUE(NothingInstalled()) << "the sublayer goes too";
    ASSERT_TRUE(killSwitch_.Enable());
    const auto second = PublishedIds();
    ASSERT_EQ(second.size(), 7u);
    for (std::uint64_t id : second) EXPECT_EQ(std::count(first.begin(), first.end(), id), 0) << id;
}

TEST_F(KillSwitchTest, AnyFailureWhileInstallingLeavesNothingAndTheNextTryWorks) {
    const InjectedFailure cases[] = {
        {"FwpmTransactionBegin0", 0},
        {"FwpmSubLayerAdd0", 0},
        {"GetFileAttributesA", 0},
        {"FwpmFilterAdd0", 0},
        {"FwpmFilterAdd0", 1},
        {"FwpmFilterAdd0", 2},
        {"FwpmFilterAdd0", 3},
        {"FwpmFilterAdd0", 4},
        {"FwpmFilterAdd0", 5},
        {"FwpmFilterAdd0", 6},
        {"FwpmGetAppIdFromFileName0", 0},
        {"FwpmGetAppIdFromFileName0", 3},
        {"GetFileAttributesA", 1},
        {"FwpmTransactionCommit0", 0},
    };
    ASSERT_TRUE(killSwitch_.OpenSession());
    for (const InjectedFailure& c : cases) {
        SCOPED_TRACE(c.Describe());
        platform::InjectFaultAfter(c.call, c.skip);
        EXPECT_FALSE(killSwitch_.Enable());
        EXPECT_TRUE(NothingInstalled());
        platform::ClearInjectedFaults();
        // A transaction left open would make this begin fail.
        ASSERT_TRUE(killSwitch_.Enable());
        EXPECT_EQ(Published().filters.size(), 7u);
        ASSERT_TRUE(killSwitch_.Disable());
    }
}

TEST_F(KillSwitchTest, FailedRemovalKeepsThePolicyAndALaterDisableRetries) {
    const InjectedFailure cases[] = {
        {"FwpmTransactionBegin0", 0}, {"FwpmFilterDeleteById0", 0},    {"FwpmFilterDeleteById0", 3},
        {"FwpmFilterDeleteById0", 6}, {"FwpmSubLayerDeleteByKey0", 0}, {"FwpmTransactionCommit0", 0},
    };
    ASSERT_TRUE(killSwitch_.OpenSession());
    for (const InjectedFailure& c : cases) {
        SCOPED_TRACE(c.Describe());
        ASSERT_TRUE(killSwitch_.Enable());
        const auto ids = PublishedIds();
        platform::InjectFaultAfter(c.call, c.skip);
        EXPECT_FALSE(killSwitch_.Disable());
        platform::ClearInjectedFaults();
        EXPECT_TRUE(killSwitch_.IsEngaged());
        EXPECT_EQ(PublishedIds(), ids);
        EXPECT_EQ(Published().sublayers.size(), 1u);
        EXPECT_EQ(Decide(kBrowser, "1.1.1.1"), FilterAction::kBlock) << "still enforced";
        EXPECT_TRUE(killSwitch_.Enable()) << "still engaged";
        EXPECT_EQ(PublishedIds(), ids);
        ASSERT_TRUE(killSwitch_.Disable()) << "the retry removes the same filters";
        EXPECT_FALSE(killSwitch_.IsEngaged());
        EXPECT_TRUE(NothingInstalled());
    }
}

TEST_F(KillSwitchTest, SublayerThatAlreadyExistsIsUsed) {
    platform::FilterSession session;
    session.displayName = L"earlier session";
    session.flags = platform::kFwpmSessionFlagDynamic;
    platform::FilterEngineHandle earlier;
    ASSERT_EQ(platform::OpenFilterEngine(session, earlier), platform::kErrorSuccess);
    ASSERT_EQ(platform::AddFilterSublayer(earlier, {kFailClosedSublayerKey, L"earlier", {}, 0, 1}),
              platform::kErrorSuccess);

    ASSERT_TRUE(killSwitch_.OpenSession());
    ASSERT_TRUE(killSwitch_.Enable());
    EXPECT_EQ(Published().filters.size(), 7u);
    EXPECT_EQ(Decide(kBrowser, "1.1.1.1"), FilterAction::kBlock);
    EXPECT_TRUE(killSwitch_.Disable());
    EXPECT_TRUE(NothingInstalled());
}

TEST_F(KillSwitchTest, FailedSessionOpenIsReportedAndTriedAgain) {
    {
        CapturedStderr captured;
        platform::InjectFault("FwpmEngineOpen0", 1, 1764);
        EXPECT_FALSE(killSwitch_.OpenSession());
        EXPECT_EQ(captured.Text(), "WFP initialization failed: 1764\n");
    }
    EXPECT_FALSE(killSwitch_.Enable());
    EXPECT_FALSE(killSwitch_.Disable());
    EXPECT_TRUE(platform::host::ReadPublishedSessions(root_.Path()).empty());

    CapturedStderr captured;
    EXPECT_TRUE(killSwitch_.OpenSession());
    EXPECT_TRUE(killSwitch_.OpenSession());
    EXPECT_EQ(platform::host::ReadPublishedSessions(root_.Path()).size(), 1u);
    EXPECT_EQ(captured.Text(), "");
}

// What the policy does with outbound connects, engaged and not.
TEST_F(KillSwitchTest, PolicyBlocksAllButTheEnginesAndIpv4Loopback) {
    enum class State { kOpen, kEngaged, kDisengaged };
    constexpr auto kBlock = FilterAction::kBlock;
    constexpr auto kPermit = FilterAction::kPermit;
    struct Case {
        State state;
        const char* program;
        const char* address;
        FilterAction expected;
    };
    const Case cases[] = {
        {State::kEngaged, kBrowser, "1.1.1.1", kBlock},
        {State::kEngaged, kBrowser, "10.8.0.1", kBlock},  // on the tunnel's subnet
        {State::kEngaged, kBrowser, "127.0.0.1", kPermit},
        {State::kEngaged, kBrowser, "127.0.0.2", kBlock},
        {State::kEngaged, kBrowser, "::1", kBlock},
        {State::kEngaged, kBrowser, "2606:4700:4700::1111", kBlock},
        {State::kEngaged, kBrowser, "fd00::1", kBlock},
        {State::kEngaged, kWireGuard, "1.1.1.1", kPermit},
        {State::kEngaged, kWireGuard, "2606:4700:4700::1111", kPermit},
        {State::kEngaged, kWireGuard, "127.0.0.1", kPermit},
        {State::kEngaged, kWstunnel, "203.0.113.7", kPermit},
        {State::kEngaged, kWstunnel, "::1", kPermit},
        {State::kOpen, kBrowser, "1.1.1.1", kPermit},
        {State::kOpen, kBrowser, "::1", kPermit},
        {State::kDisengaged, kBrowser, "1.1.1.1", kPermit},
        {State::kDisengaged, kBrowser, "2606:4700:4700::1111", kPermit},
        {State::kDisengaged, kWireGuard, "1.1.1.1", kPermit},
    };
    ASSERT_TRUE(killSwitch_.OpenSession());
    for (State state : {State::kOpen, State::kEngaged, State::kDisengaged}) {
        if (state == State::kEngaged) {
            ASSERT_TRUE(killSwitch_.Enable());
        } else if (state == State::kDisengaged) {
            ASSERT_TRUE(killSwitch_.Disable());
        }
        for (const Case& c : cases) {
            if (c.state != state) continue;
            EXPECT_EQ(Decide(c.program, c.address), c.expected)
                << static_cast<int>(state) << " " << c.program << " -> " << c.address;
        }
    }
}

TEST_F(KillSwitchTest, DestructionEndsTheSessionAndThePolicy) {
    {
        KillSwitch local;
        ASSERT_TRUE(local.OpenSession());
        ASSERT_TRUE(local.Enable());
        EXPECT_EQ(Published().filters.size(), 7u);
    }
    EXPECT_TRUE(platform::host::ReadPublishedSessions(root_.Path()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(root_.Path() / "state/wfp"));
}

TEST_F(KillSwitchTest, ConcurrentCallsAreSerialised) {
    ASSERT_TRUE(killSwitch_.OpenSession());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i) {
                EXPECT_TRUE((i + t) % 2 == 0 ? killSwitch_.Enable() : killSwitch_.Disable());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(killSwitch_.Enable());
    EXPECT_EQ(Published().filters.size(), 7u);
    ASSERT_TRUE(killSwitch_.Disable());
    EXPECT_TRUE(NothingInstalled());
}

// A process holding the engaged policy, started under the test's host root.
class PolicyHolder {
public:
    PolicyHolder() {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        char path[] = KILL_SWITCH_HOLDER_PATH;
        char* argv[] = {path, nullptr};
        const int spawned = ::posix_spawn(&pid_, path, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
        if (spawned != 0) throw std::runtime_error("cannot start the holder");
    }
    PolicyHolder(const PolicyHolder&) = delete;
    PolicyHolder& operator=(const PolicyHolder&) = delete;
    ~PolicyHolder() {
        CloseInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Reap();
        }
        ::close(output_);
    }

    // Its first line of output.
    std::string FirstLine() const {
        std::string line;
        char c = 0;
        while (::read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void Kill() const { ::kill(pid_, SIGKILL); }
    void CloseInput() {
        if (input_ >= 0) ::close(std::exchange(input_, -1));
    }
    // Waits for the process to end; its wait status.
    int Reap() {
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

TEST_F(KillSwitchTest, EndOfTheServiceProcessRemovesThePolicy) {
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "exited");
        PolicyHolder holder;
        ASSERT_EQ(holder.FirstLine(), "engaged");
        ASSERT_EQ(Published().filters.size(), 7u);
        ASSERT_EQ(Decide(kBrowser, "1.1.1.1"), FilterAction::kBlock);
        if (killed) {
            holder.Kill();
            // Not yet reaped: dead all the same.
            for (int i = 0; i < 500 && !NothingInstalled(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(NothingInstalled());
            const int status = holder.Reap();
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            holder.CloseInput();
            const int status = holder.Reap();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(std::filesystem::is_empty(root_.Path() / "state/wfp")) << "closed at exit";
        }
        EXPECT_TRUE(NothingInstalled());
        EXPECT_EQ(Decide(kBrowser, "1.1.1.1"), FilterAction::kPermit);
    }
}

}  // namespace
