// What only the stand-in's filtering engine has: its restriction to dynamic sessions, the policy it
// publishes under the host root, and Classify, its decision on an outbound connect. What every
// backend's engine answers is in common/tests/filtering_test.cpp.

#include "platform/filtering.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "filter_samples.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/host/filtering_policy.h"
#include "platform/host/host_root.h"
#include "platform/host/scoped_host_root.h"

namespace platform {
namespace {

using host::FilterPolicy;
using host::OutboundConnect;
using host::PolicyFilter;

class HostFilteringTest : public ::testing::Test {
protected:
    FilterEngineHandle Open(std::wstring name = L"test session") {
        FilterSession session;
        session.displayName = std::move(name);
        session.flags = kFwpmSessionFlagDynamic;
        FilterEngineHandle engine;
        EXPECT_EQ(OpenFilterEngine(session, engine), kErrorSuccess);
        return engine;
    }

    FilterPolicy Published() const { return host::ReadPublishedPolicy(root_.Path()); }

    std::vector<std::filesystem::path> PublicationFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(root_.Path() / "state/wfp", ignored)) {
            files.push_back(entry.path());
        }
        return files;
    }

    host::ScopedHostRoot root_;
};

TEST_F(HostFilteringTest, OnlyDynamicSessionsOpenAndEachIsPublishedUntilItCloses) {
    FilterSession session;
    session.displayName = L"persistent";
    FilterEngineHandle engine;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorNotSupported);
    EXPECT_FALSE(engine);
    EXPECT_TRUE(host::ReadPublishedSessions(root_.Path()).empty());

    engine = Open(L"dynamic one");
    ASSERT_TRUE(engine);
    auto sessions = host::ReadPublishedSessions(root_.Path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].processId, ::getpid());
    EXPECT_EQ(sessions[0].displayName, L"dynamic one");
    EXPECT_EQ(sessions[0].flags, kFwpmSessionFlagDynamic);

    EXPECT_EQ(engine.Close(), kErrorSuccess);
    EXPECT_TRUE(PublicationFiles().empty()) << "the file goes with the session";

    ::unsetenv("ORVELVPN_HOST_ROOT");
    session.flags = kFwpmSessionFlagDynamic;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorPathNotFound) << "nowhere to publish";
}

TEST_F(HostFilteringTest, OnlyCommittedStateIsPublished) {
    FilterEngineHandle engine = Open();
    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    std::uint64_t abortedId = 0;
    ASSERT_EQ(AddFilter(engine, BlockAll(kSublayerA), abortedId), kErrorSuccess);
    EXPECT_TRUE(Published().filters.empty()) << "nothing shows before the commit";
    ASSERT_EQ(AbortFilterTransaction(engine), kErrorSuccess);
    EXPECT_TRUE(Published().sublayers.empty());

    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    InjectFault("FwpmTransactionCommit0");
    EXPECT_EQ(CommitFilterTransaction(engine), kErrorGenFailure);
    EXPECT_TRUE(Published().sublayers.empty()) << "a failed commit publishes nothing";

    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_EQ(AddFilter(engine, BlockAll(kSublayerA), first), kErrorSuccess);
    ASSERT_EQ(AddFilter(engine, PermitTo(kSublayerA, kLoopback), second), kErrorSuccess);
    EXPECT_TRUE(Published().filters.empty());
    ASSERT_EQ(CommitFilterTransaction(engine), kErrorSuccess);

    const FilterPolicy policy = Published();
    ASSERT_EQ(policy.sublayers.size(), 1u);
    ASSERT_EQ(policy.filters.size(), 2u);
    EXPECT_EQ(policy.filters[0].id, first);
    EXPECT_EQ(policy.filters[1].id, second);
    EXPECT_NE(first, abortedId);
    EXPECT_NE(second, abortedId);

    // A write outside a transaction is published at once; one that fails publishes nothing.
    ASSERT_EQ(DeleteFilterById(engine, first), kErrorSuccess);
    EXPECT_EQ(Published().filters.size(), 1u);
    InjectFault("FwpmFilterAdd0");
    EXPECT_EQ(AddFilter(engine, BlockAll(kSublayerA), first), kErrorGenFailure);
    EXPECT_EQ(Published().filters.size(), 1u);
}

TEST_F(HostFilteringTest, ClosingASessionUnpublishesWhatItAddedAndNothingElse) {
    FilterEngineHandle first = Open(L"first");
    std::uint64_t firstId = 0;
    ASSERT_EQ(AddFilterSublayer(first, Sublayer(kSublayerA)), kErrorSuccess);
    ASSERT_EQ(AddFilter(first, BlockAll(kSublayerA), firstId), kErrorSuccess);
    {
        FilterEngineHandle second = Open(L"second");
        std::uint64_t secondId = 0;
        ASSERT_EQ(AddFilterSublayer(second, Sublayer(kSublayerB)), kErrorSuccess);
        ASSERT_EQ(AddFilter(second, BlockAll(kSublayerB), secondId), kErrorSuccess);
        EXPECT_EQ(Published().filters.size(), 2u);
        EXPECT_EQ(PublicationFiles().size(), 2u);
    }
    auto sessions = host::ReadPublishedSessions(root_.Path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].displayName, L"first");
    ASSERT_EQ(sessions[0].policy.filters.size(), 1u);
    EXPECT_EQ(sessions[0].policy.filters[0].id, firstId);
}

TEST_F(HostFilteringTest, PublicationCarriesEveryFieldBackUnchanged) {
    FilterEngineHandle engine = Open();
    const FilterSublayer sublayer{kSublayerA, L"name with \"quotes\" and 100%", L"\u00dcnic\u00f6de \u2713", 0x7,
                                  0xFFFF};
    ASSERT_EQ(AddFilterSublayer(engine, sublayer), kErrorSuccess);
    const std::vector<std::uint8_t> appId{0x00, 0x7F, 0xFF, 0x22};
    Filter filter;
    filter.filterKey = Guid{0xFEDCBA98, 0x7654, 0x3210, {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}};
    filter.name = L"n";
    filter.description = L"d e";
    filter.flags = 0x2;
    filter.layer = FilterLayer::kAleAuthConnectV4;
    filter.subLayerKey = kSublayerA;
    filter.weight = 0xFFFFFFFFFFFFFFFFull;
    filter.conditions = {{FilterField::kAleAppId, FilterMatch::kEqual, appId},
                         {FilterField::kIpRemoteAddress, FilterMatch::kEqual, 0xFFFFFFFFu}};
    filter.action = FilterAction::kPermit;
    std::uint64_t id = 0;
    ASSERT_EQ(AddFilter(engine, filter, id), kErrorSuccess);
    std::uint64_t generatedKeyId = 0;
    ASSERT_EQ(AddFilter(engine, BlockAll(kSublayerA, FilterLayer::kAleAuthConnectV6), generatedKeyId), kErrorSuccess);

    const FilterPolicy policy = Published();
    ASSERT_EQ(policy.sublayers.size(), 1u);
    EXPECT_EQ(policy.sublayers[0], sublayer);
    ASSERT_EQ(policy.filters.size(), 2u);
    EXPECT_EQ(policy.filters[0], (PolicyFilter{filter, id}));
    EXPECT_EQ(policy.filters[1].layer, FilterLayer::kAleAuthConnectV6);
    EXPECT_NE(policy.filters[1].filterKey, Guid{}) << "an all-zero key is replaced by a generated one";
}

// The decision on a hand-made policy: the rules of arbitration, one row each.
TEST(HostClassifyTest, ArbitratesLikeTheFilteringEngine) {
    const std::vector<std::uint8_t> appX{'x', 0};
    const std::vector<std::uint8_t> appY{'y', 0};
    const std::vector<std::uint8_t> other{'o', 0};
    auto filter = [](FilterLayer layer, const Guid& sublayer, std::uint64_t weight, FilterAction action,
                     std::vector<FilterCondition> conditions) {
        static std::uint64_t nextId = 1;
        return PolicyFilter{{{}, L"f", {}, 0, layer, sublayer, weight, std::move(conditions), action}, nextId++};
    };
    auto address = [](std::uint32_t value) {
        return FilterCondition{FilterField::kIpRemoteAddress, FilterMatch::kEqual, value};
    };
    auto app = [](const std::vector<std::uint8_t>& id) {
        return FilterCondition{FilterField::kAleAppId, FilterMatch::kEqual, id};
    };
    constexpr auto kV4 = FilterLayer::kAleAuthConnectV4;
    constexpr auto kV6 = FilterLayer::kAleAuthConnectV6;
    constexpr auto kBlock = FilterAction::kBlock;
    constexpr auto kPermit = FilterAction::kPermit;
    FilterPolicy policy;
    policy.sublayers = {Sublayer(kSublayerA), Sublayer(kSublayerB)};
    policy.filters = {
        filter(kV4, kSublayerA, 10, kBlock, {}),
        filter(kV4, kSublayerA, 30, kPermit, {address(kLoopback), address(0x7F000002)}),
        filter(kV4, kSublayerA, 20, kPermit, {app(appX)}),
        filter(kV4, kSublayerA, 25, kBlock, {app(appX), address(0x0A000001)}),
        filter(kV6, kSublayerA, 10, kBlock, {}),
        filter(kV6, kSublayerA, 20, kPermit, {app(appX)}),
        filter(kV4, kSublayerB, 1, kBlock, {address(0x08080808)}),
        filter(kV4, kSublayerB, 100, kPermit, {app(appY)}),
    };
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* app;
        const char* address;
        std::optional<FilterAction> expected;
    };
    const Case cases[] = {
        {"no other filter matches: the block", &other, "1.1.1.1", kBlock},
        {"the heavier permit wins in its sublayer", &other, "127.0.0.1", kPermit},
        {"conditions on one field: any of them", &other, "127.0.0.2", kPermit},
        {"the address condition is exact", &other, "127.0.0.3", kBlock},
        {"application permit outweighs the block", &appX, "1.1.1.1", kPermit},
        {"conditions on two fields: all of them", &appX, "10.0.0.1", kBlock},
        {"half a match is no match", &other, "10.0.0.1", kBlock},
        {"a block in another sublayer overrides a permit", &appX, "8.8.8.8", kBlock},
        {"a permit in another sublayer does not lift a block", &appY, "1.1.1.1", kBlock},
        {"IPv6 has its own layer", &appX, "::1", kPermit},
        {"IPv6 block", &other, "::1", kBlock},
        {"IPv6 address of an IPv4 number", &appY, "::ffff:1.1.1.1", kBlock},
        {"not an address", &other, "localhost", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::Classify(policy, OutboundConnect{c.address, *c.app}), c.expected) << c.what;
    }
    EXPECT_EQ(host::Classify(FilterPolicy{}, OutboundConnect{"1.1.1.1", other}), kPermit) << "no filter: permitted";
}

TEST_F(HostFilteringTest, PublicationsOfEndedProcessesCountAsGone) {
    FilterEngineHandle engine = Open();
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    const auto files = PublicationFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string own = text.str();
    const std::size_t lineStart = own.find("\nprocess ") + 1;
    const std::size_t lineEnd = own.find('\n', lineStart);
    const std::size_t startTimeAt = own.rfind(' ', lineEnd) + 1;
    const std::string startTime = own.substr(startTimeAt, lineEnd - startTimeAt);
    auto withProcessLine = [&](const std::string& line) {
        return own.substr(0, lineStart) + line + own.substr(lineEnd);
    };

    pid_t ended = 0;
    char trueProgram[] = "/bin/true";
    char* argv[] = {trueProgram, nullptr};
    ASSERT_EQ(::posix_spawn(&ended, trueProgram, nullptr, nullptr, argv, nullptr), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);

    const auto directory = files[0].parent_path();
    // The process has ended; its number now names another process.
    std::ofstream(directory / "ended.policy") << withProcessLine("process " + std::to_string(ended) + " " + startTime);
    std::ofstream(directory / "reused.policy") << withProcessLine("process " + std::to_string(::getpid()) + " 1");
    std::ofstream(files[0].parent_path() / "torn.policy") << own.substr(0, own.size() / 2) << "\nfilter x\n";

    const auto sessions = host::ReadPublishedSessions(root_.Path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].processId, ::getpid());
}

// Drive C: and drive Z: lead to the same file, and the inspection API names it as the seam does.
TEST_F(HostFilteringTest, AppIdNamesTheFileWhateverItsSpelling) {
    ASSERT_TRUE(CreateDirectories("C:\\Apps"));
    std::ofstream(root_.DriveC() / "Apps/a.exe") << "a";
    AppId viaC;
    ASSERT_EQ(GetAppIdFromFileName(L"C:\\Apps\\a.exe", viaC), kErrorSuccess);
    const std::string zPath = host::ToWindowsPath(root_.DriveC() / "Apps/a.exe");
    AppId viaZ;
    ASSERT_EQ(GetAppIdFromFileName(std::wstring(zPath.begin(), zPath.end()), viaZ), kErrorSuccess);

    auto bytes = [](const AppId& id) { return std::vector<std::uint8_t>(id.Bytes().begin(), id.Bytes().end()); };
    EXPECT_EQ(bytes(viaC), bytes(viaZ));
    EXPECT_EQ(host::AppIdOfFile("C:\\Apps\\a.exe"), bytes(viaC));
}

}  // namespace
}  // namespace platform
