#include "platform/filtering.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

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

constexpr Guid kSublayerA{0x0A0A0A0A, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kSublayerB{0x0B0B0B0B, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr std::uint32_t kLoopback = 0x7F000001;

FilterSublayer Sublayer(const Guid& key, std::wstring description = {}) {
    return FilterSublayer{key, L"test sublayer", std::move(description), 0, 0x100};
}

Filter BlockAll(const Guid& sublayer, FilterLayer layer = FilterLayer::kAleAuthConnectV4) {
    Filter filter;
    filter.name = L"block all";
    filter.layer = layer;
    filter.subLayerKey = sublayer;
    filter.weight = 10;
    filter.action = FilterAction::kBlock;
    return filter;
}

Filter PermitTo(const Guid& sublayer, std::uint32_t address) {
    Filter filter = BlockAll(sublayer);
    filter.name = L"permit one address";
    filter.weight = 30;
    filter.conditions = {{FilterField::kIpRemoteAddress, FilterMatch::kEqual, address}};
    filter.action = FilterAction::kPermit;
    return filter;
}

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
    EXPECT_FALSE(engine);
    EXPECT_TRUE(PublicationFiles().empty()) << "the file goes with the session";
    EXPECT_EQ(engine.Close(), kErrorInvalidHandle);
    EXPECT_EQ(BeginFilterTransaction(engine), kErrorInvalidHandle);

    ::unsetenv("ORVELVPN_HOST_ROOT");
    session.flags = kFwpmSessionFlagDynamic;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorPathNotFound) << "nowhere to publish";
}

TEST_F(HostFilteringTest, TransactionAppliesAsAWholeOrNotAtAll) {
    FilterEngineHandle engine = Open();
    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    std::uint64_t abortedId = 0;
    ASSERT_EQ(AddFilter(engine, BlockAll(kSublayerA), abortedId), kErrorSuccess);
    EXPECT_TRUE(Published().filters.empty()) << "nothing shows before the commit";
    ASSERT_EQ(AbortFilterTransaction(engine), kErrorSuccess);
    EXPECT_TRUE(Published().sublayers.empty());

    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess) << "the aborted sublayer never existed";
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
    EXPECT_NE(first, second);
    EXPECT_NE(first, abortedId);
    EXPECT_NE(second, abortedId);

    // Writes outside a transaction are transactions of their own.
    ASSERT_EQ(DeleteFilterById(engine, first), kErrorSuccess);
    EXPECT_EQ(Published().filters.size(), 1u);
}

TEST_F(HostFilteringTest, FailedCommitKeepsTheOldStateAndTheTransaction) {
    FilterEngineHandle engine = Open();
    ASSERT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    InjectFault("FwpmTransactionCommit0");
    EXPECT_EQ(CommitFilterTransaction(engine), kErrorGenFailure);
    EXPECT_TRUE(Published().sublayers.empty());
    EXPECT_EQ(AbortFilterTransaction(engine), kErrorSuccess);
    EXPECT_EQ(BeginFilterTransaction(engine), kErrorSuccess);
}

TEST_F(HostFilteringTest, StatusesOfTheEngine) {
    FilterEngineHandle engine = Open();
    FilterEngineHandle other = Open(L"other session");
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerB)), kErrorSuccess);
    std::uint64_t inB = 0;
    ASSERT_EQ(AddFilter(engine, BlockAll(kSublayerB), inB), kErrorSuccess);
    std::uint64_t id = 0;
    const std::vector<std::uint8_t> bytes{1, 2, 3};

    struct Case {
        const char* what;
        std::function<Win32Error()> call;
        Win32Error expected;
    };
    const Case cases[] = {
        {"commit without a transaction", [&] { return CommitFilterTransaction(engine); },
         kFwpErrorNoTransactionInProgress},
        {"abort without a transaction", [&] { return AbortFilterTransaction(engine); },
         kFwpErrorNoTransactionInProgress},
        {"begin", [&] { return BeginFilterTransaction(engine); }, kErrorSuccess},
        {"begin again", [&] { return BeginFilterTransaction(engine); }, kFwpErrorTransactionInProgress},
        {"another session's begin", [&] { return BeginFilterTransaction(other); }, kFwpErrorTimeout},
        {"another session's write", [&] { return AddFilterSublayer(other, Sublayer(kSublayerA)); }, kFwpErrorTimeout},
        {"sublayer", [&] { return AddFilterSublayer(engine, Sublayer(kSublayerA)); }, kErrorSuccess},
        {"same sublayer key", [&] { return AddFilterSublayer(engine, Sublayer(kSublayerA)); }, kFwpErrorAlreadyExists},
        {"sublayer without name", [&] { return AddFilterSublayer(engine, FilterSublayer{}); },
         kFwpErrorNullDisplayName},
        {"filter in a missing sublayer", [&] { return AddFilter(engine, BlockAll(Guid{}), id); },
         kFwpErrorSublayerNotFound},
        {"filter without name",
         [&] {
             Filter filter = BlockAll(kSublayerA);
             filter.name.clear();
             return AddFilter(engine, filter, id);
         },
         kFwpErrorNullDisplayName},
        {"IPv4 number on the IPv6 layer",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.layer = FilterLayer::kAleAuthConnectV6;
             return AddFilter(engine, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"application identifier as a number",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.conditions[0].field = FilterField::kAleAppId;
             return AddFilter(engine, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"address as bytes",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.conditions[0].value = bytes;
             return AddFilter(engine, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"filter", [&] { return AddFilter(engine, BlockAll(kSublayerA), id); }, kErrorSuccess},
        {"sublayer still holding a filter", [&] { return DeleteFilterSublayer(engine, kSublayerA); }, kFwpErrorInUse},
        {"unknown filter", [&] { return DeleteFilterById(engine, 0xDEAD); }, kFwpErrorFilterNotFound},
        {"filter by identifier", [&] { return DeleteFilterById(engine, id); }, kErrorSuccess},
        {"empty sublayer", [&] { return DeleteFilterSublayer(engine, kSublayerA); }, kErrorSuccess},
        {"missing sublayer", [&] { return DeleteFilterSublayer(engine, kSublayerA); }, kFwpErrorSublayerNotFound},
        {"commit", [&] { return CommitFilterTransaction(engine); }, kErrorSuccess},
        {"another session, same key", [&] { return AddFilterSublayer(other, Sublayer(kSublayerB)); },
         kFwpErrorAlreadyExists},
        {"another session's filter", [&] { return DeleteFilterById(other, inB); }, kErrorSuccess},
    };
    for (const Case& c : cases) {
        const Win32Error status = c.call();
        EXPECT_EQ(status, c.expected) << c.what;
        if (status != kErrorSuccess) {
            EXPECT_EQ(LastError(), status) << c.what;
        }
    }
}

TEST_F(HostFilteringTest, ClosingASessionRemovesWhatItAddedAndNothingElse) {
    FilterEngineHandle first = Open(L"first");
    std::uint64_t firstId = 0;
    ASSERT_EQ(AddFilterSublayer(first, Sublayer(kSublayerA)), kErrorSuccess);
    ASSERT_EQ(AddFilter(first, BlockAll(kSublayerA), firstId), kErrorSuccess);
    std::uint64_t secondId = 0;
    {
        FilterEngineHandle second = Open(L"second");
        ASSERT_EQ(AddFilterSublayer(second, Sublayer(kSublayerB)), kErrorSuccess);
        ASSERT_EQ(AddFilter(second, BlockAll(kSublayerB), secondId), kErrorSuccess);
        EXPECT_NE(firstId, secondId);
        EXPECT_EQ(Published().filters.size(), 2u);
        EXPECT_EQ(PublicationFiles().size(), 2u);
    }
    auto sessions = host::ReadPublishedSessions(root_.Path());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].displayName, L"first");
    ASSERT_EQ(sessions[0].policy.filters.size(), 1u);
    EXPECT_EQ(sessions[0].policy.filters[0].id, firstId);
    EXPECT_EQ(AddFilterSublayer(first, Sublayer(kSublayerB)), kErrorSuccess) << "the key is free again";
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
    Filter sameKey = BlockAll(kSublayerA);
    sameKey.filterKey = filter.filterKey;
    EXPECT_EQ(AddFilter(engine, sameKey, id), kFwpErrorAlreadyExists);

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

TEST_F(HostFilteringTest, AppIdNamesTheFileWhateverItsSpelling) {
    ASSERT_TRUE(CreateDirectories("C:\\Apps"));
    std::ofstream(root_.DriveC() / "Apps/a.exe") << "a";
    std::ofstream(root_.DriveC() / "Apps/b.exe") << "b";
    AppId viaC;
    ASSERT_EQ(GetAppIdFromFileName(L"C:\\Apps\\a.exe", viaC), kErrorSuccess);
    const std::string zPath = host::ToWindowsPath(root_.DriveC() / "Apps/a.exe");
    AppId viaZ;
    ASSERT_EQ(GetAppIdFromFileName(std::wstring(zPath.begin(), zPath.end()), viaZ), kErrorSuccess);
    AppId other;
    ASSERT_EQ(GetAppIdFromFileName(L"C:\\Apps\\b.exe", other), kErrorSuccess);

    auto bytes = [](const AppId& id) { return std::vector<std::uint8_t>(id.Bytes().begin(), id.Bytes().end()); };
    EXPECT_FALSE(bytes(viaC).empty());
    EXPECT_EQ(bytes(viaC), bytes(viaZ));
    EXPECT_NE(bytes(viaC), bytes(other));
    EXPECT_EQ(host::AppIdOfFile("C:\\Apps\\a.exe"), bytes(viaC));

    AppId missing;
    EXPECT_EQ(GetAppIdFromFileName(L"C:\\Apps\\missing.exe", missing), kErrorFileNotFound);
    EXPECT_FALSE(missing);
    AppId moved = std::move(viaC);
    EXPECT_FALSE(viaC);
    EXPECT_EQ(bytes(moved), bytes(viaZ));
}

TEST_F(HostFilteringTest, InjectedFaultsFailTheCallTheyName) {
    InjectFault("FwpmEngineOpen0", 1, kErrorAccessDenied);
    FilterSession session;
    session.flags = kFwpmSessionFlagDynamic;
    FilterEngineHandle engine;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorAccessDenied);
    EXPECT_FALSE(engine);

    engine = Open();
    ASSERT_EQ(AddFilterSublayer(engine, Sublayer(kSublayerA)), kErrorSuccess);
    InjectFaultAfter("FwpmFilterAdd0", 1);
    std::uint64_t id = 0;
    EXPECT_EQ(AddFilter(engine, BlockAll(kSublayerA), id), kErrorSuccess);
    EXPECT_EQ(AddFilter(engine, BlockAll(kSublayerA), id), kErrorGenFailure);
    EXPECT_EQ(AddFilter(engine, BlockAll(kSublayerA), id), kErrorSuccess);
    EXPECT_EQ(Published().filters.size(), 2u);
}

}  // namespace
}  // namespace platform
