// The filtering engine through the seam, built for both backends: what a dynamic session, its
// transactions, sublayers and filters answer, and application identifiers. A backend without a
// filtering engine states so in its traits (this_backend.h): there every open must fail with the
// status it names, and the cases that need a session are reported as skipped for that reason.

#include "platform/filtering.h"

#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_samples.h"
#include "platform/fault_injection.h"
#include "platform/process.h"
#include "test_machine.h"
#include "this_backend.h"

namespace platform {
namespace {

std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A dynamic session, opened as this backend answers. Its writes wait at most `txnWaitTimeoutInMSec`
// for another session's transaction (0: the engine's default).
FilterEngineHandle OpenSession(std::wstring name, std::uint32_t txnWaitTimeoutInMSec = 0) {
    FilterSession session;
    session.displayName = std::move(name);
    session.flags = kFwpmSessionFlagDynamic;
    session.txnWaitTimeoutInMSec = txnWaitTimeoutInMSec;
    FilterEngineHandle engine;
    const Win32Error opened = OpenFilterEngine(session, engine);
    EXPECT_EQ(opened, ThisBackend().filterEngineOpenStatus)
        << "the engine needs an elevated test run; " << ThisBackend().differences;
    EXPECT_EQ(static_cast<bool>(engine), opened == kErrorSuccess);
    return engine;
}

// The cases that need a session of their own.
class Filtering : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = OpenSession(L"OrvelVPN contract test session");
        if (!engine_ && ThisBackend().filterEngineOpenStatus != kErrorSuccess) {
            GTEST_SKIP() << "no filtering engine, as this backend states: " << ThisBackend().differences;
        }
        ASSERT_TRUE(engine_);
    }

    TestMachine machine_;
    FilterEngineHandle engine_;
};

TEST_F(Filtering, ASessionClosesOnceAndItsHandleWithIt) {
    EXPECT_EQ(engine_.Close(), kErrorSuccess);
    EXPECT_FALSE(engine_);
    EXPECT_EQ(engine_.Close(), kErrorInvalidHandle);
    EXPECT_EQ(BeginFilterTransaction(engine_), kErrorInvalidHandle);
}

TEST_F(Filtering, ATransactionAppliesAsAWholeOrNotAtAll) {
    ASSERT_EQ(BeginFilterTransaction(engine_), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess);
    std::uint64_t abortedId = 0;
    ASSERT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), abortedId), kErrorSuccess);
    ASSERT_EQ(AbortFilterTransaction(engine_), kErrorSuccess);
    EXPECT_EQ(DeleteFilterById(engine_, abortedId), kFwpErrorFilterNotFound) << "the aborted filter never existed";

    ASSERT_EQ(BeginFilterTransaction(engine_), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess) << "the aborted sublayer never existed";
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    ASSERT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), first), kErrorSuccess);
    ASSERT_EQ(AddFilter(engine_, PermitTo(kSublayerA, kLoopback), second), kErrorSuccess);
    ASSERT_EQ(CommitFilterTransaction(engine_), kErrorSuccess);
    EXPECT_NE(first, second);

    // Writes outside a transaction are transactions of their own.
    ASSERT_EQ(DeleteFilterById(engine_, first), kErrorSuccess);
    EXPECT_EQ(DeleteFilterById(engine_, first), kFwpErrorFilterNotFound);
    EXPECT_EQ(DeleteFilterById(engine_, second), kErrorSuccess);
}

TEST_F(Filtering, AFailedCommitKeepsTheOldStateAndTheTransaction) {
    ASSERT_EQ(BeginFilterTransaction(engine_), kErrorSuccess);
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess);
    InjectFault("FwpmTransactionCommit0");
    EXPECT_EQ(CommitFilterTransaction(engine_), kErrorGenFailure);
    EXPECT_EQ(AbortFilterTransaction(engine_), kErrorSuccess);
    EXPECT_EQ(BeginFilterTransaction(engine_), kErrorSuccess);
    EXPECT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess) << "the sublayer was never committed";
}

TEST_F(Filtering, StatusesOfTheEngine) {
    // The other session waits a moment only for this one's transaction.
    FilterEngineHandle other = OpenSession(L"OrvelVPN contract test session, other", 100);
    ASSERT_TRUE(other);
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerB)), kErrorSuccess);
    std::uint64_t inB = 0;
    ASSERT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerB), inB), kErrorSuccess);
    std::uint64_t id = 0;
    std::uint64_t keyedId = 0;
    std::uint64_t unused = 0;
    Filter keyed = BlockDocumentationAddress(kSublayerA);
    keyed.filterKey = Guid{0xFEDCBA98, 0x7654, 0x3210, {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87}};
    const std::vector<std::uint8_t> bytes{1, 2, 3};

    struct Case {
        const char* what;
        std::function<Win32Error()> call;
        Win32Error expected;
    };
    const Case cases[] = {
        {"commit without a transaction", [&] { return CommitFilterTransaction(engine_); },
         kFwpErrorNoTransactionInProgress},
        {"abort without a transaction", [&] { return AbortFilterTransaction(engine_); },
         kFwpErrorNoTransactionInProgress},
        {"begin", [&] { return BeginFilterTransaction(engine_); }, kErrorSuccess},
        {"begin again", [&] { return BeginFilterTransaction(engine_); }, kFwpErrorTransactionInProgress},
        {"another session's begin", [&] { return BeginFilterTransaction(other); }, kFwpErrorTimeout},
        {"another session's write", [&] { return AddFilterSublayer(other, Sublayer(kSublayerA)); }, kFwpErrorTimeout},
        {"sublayer", [&] { return AddFilterSublayer(engine_, Sublayer(kSublayerA)); }, kErrorSuccess},
        {"same sublayer key", [&] { return AddFilterSublayer(engine_, Sublayer(kSublayerA)); }, kFwpErrorAlreadyExists},
        {"sublayer without name", [&] { return AddFilterSublayer(engine_, FilterSublayer{}); },
         kFwpErrorNullDisplayName},
        {"filter in a missing sublayer", [&] { return AddFilter(engine_, BlockDocumentationAddress(Guid{}), id); },
         kFwpErrorSublayerNotFound},
        {"filter without name",
         [&] {
             Filter filter = BlockDocumentationAddress(kSublayerA);
             filter.name.clear();
             return AddFilter(engine_, filter, id);
         },
         kFwpErrorNullDisplayName},
        {"IPv4 number on the IPv6 layer",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.layer = FilterLayer::kAleAuthConnectV6;
             return AddFilter(engine_, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"application identifier as a number",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.conditions[0].field = FilterField::kAleAppId;
             return AddFilter(engine_, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"address as bytes",
         [&] {
             Filter filter = PermitTo(kSublayerA, kLoopback);
             filter.conditions[0].value = bytes;
             return AddFilter(engine_, filter, id);
         },
         kFwpErrorTypeMismatch},
        {"filter", [&] { return AddFilter(engine_, BlockDocumentationAddress(kSublayerA), id); }, kErrorSuccess},
        {"filter with its own key", [&] { return AddFilter(engine_, keyed, keyedId); }, kErrorSuccess},
        {"same filter key", [&] { return AddFilter(engine_, keyed, unused); }, kFwpErrorAlreadyExists},
        {"sublayer still holding a filter", [&] { return DeleteFilterSublayer(engine_, kSublayerA); }, kFwpErrorInUse},
        {"filter by identifier", [&] { return DeleteFilterById(engine_, id); }, kErrorSuccess},
        {"filter deleted already", [&] { return DeleteFilterById(engine_, id); }, kFwpErrorFilterNotFound},
        {"filter with its own key by identifier", [&] { return DeleteFilterById(engine_, keyedId); }, kErrorSuccess},
        {"empty sublayer", [&] { return DeleteFilterSublayer(engine_, kSublayerA); }, kErrorSuccess},
        {"missing sublayer", [&] { return DeleteFilterSublayer(engine_, kSublayerA); }, kFwpErrorSublayerNotFound},
        {"commit", [&] { return CommitFilterTransaction(engine_); }, kErrorSuccess},
        {"another session, same key", [&] { return AddFilterSublayer(other, Sublayer(kSublayerB)); },
         kFwpErrorAlreadyExists},
        {"another session's filter", [&] { return DeleteFilterById(other, inB); }, kErrorSuccess},
    };
    for (const Case& c : cases) {
        const Win32Error status = c.call();
        EXPECT_EQ(status, c.expected) << c.what;
        if (status != kErrorSuccess && ThisBackend().filteringStatusIsLastError) {
            EXPECT_EQ(LastError(), status) << c.what;
        }
    }
}

TEST_F(Filtering, ClosingASessionRemovesWhatItAddedAndNothingElse) {
    std::uint64_t firstId = 0;
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess);
    ASSERT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), firstId), kErrorSuccess);
    std::uint64_t secondId = 0;
    {
        FilterEngineHandle second = OpenSession(L"OrvelVPN contract test session, second");
        ASSERT_TRUE(second);
        ASSERT_EQ(AddFilterSublayer(second, Sublayer(kSublayerB)), kErrorSuccess);
        ASSERT_EQ(AddFilter(second, BlockDocumentationAddress(kSublayerB), secondId), kErrorSuccess);
        EXPECT_NE(firstId, secondId);
    }
    EXPECT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerB)), kErrorSuccess) << "the key is free again";
    EXPECT_EQ(DeleteFilterById(engine_, secondId), kFwpErrorFilterNotFound) << "its filter went with it";
    EXPECT_EQ(DeleteFilterById(engine_, firstId), kErrorSuccess) << "the first session's filter stayed";
}

TEST_F(Filtering, AnInjectedFaultFailsOnlyTheCallItNames) {
    ASSERT_EQ(AddFilterSublayer(engine_, Sublayer(kSublayerA)), kErrorSuccess);
    InjectFaultAfter("FwpmFilterAdd0", 1);
    std::uint64_t id = 0;
    EXPECT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), id), kErrorSuccess);
    EXPECT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), id), kErrorGenFailure);
    EXPECT_EQ(LastError(), kErrorGenFailure);
    EXPECT_EQ(AddFilter(engine_, BlockDocumentationAddress(kSublayerA), id), kErrorSuccess);
}

// A backend with an engine opens a session each time; one without fails each time as it states.
TEST(FilteringWithoutASession, EveryOpenAnswersAsTheBackendStates) {
    TestMachine machine;
    for (int attempt = 0; attempt < 2; ++attempt) OpenSession(L"OrvelVPN contract test session");
}

TEST(FilteringWithoutASession, AnInjectedFaultFailsTheOpenBeforeTheEngineIsAsked) {
    TestMachine machine;
    InjectFault("FwpmEngineOpen0", 1, kErrorAccessDenied);
    FilterSession session;
    session.flags = kFwpmSessionFlagDynamic;
    FilterEngineHandle engine;
    EXPECT_EQ(OpenFilterEngine(session, engine), kErrorAccessDenied);
    EXPECT_EQ(LastError(), kErrorAccessDenied);
    EXPECT_FALSE(engine);
}

TEST(FilteringWithoutASession, AnAppIdNamesItsFile) {
    if (!ThisBackend().providesAppIds) GTEST_SKIP() << "no application identifiers: " << ThisBackend().differences;
    TestMachine machine;
    std::ofstream(machine.NativeFile("a.exe")) << "a";
    std::ofstream(machine.NativeFile("b.exe")) << "b";
    auto bytes = [](const AppId& id) { return std::vector<std::uint8_t>(id.Bytes().begin(), id.Bytes().end()); };

    AppId a;
    ASSERT_EQ(GetAppIdFromFileName(Widened(machine.WindowsFolder() + "\\a.exe"), a), kErrorSuccess);
    AppId b;
    ASSERT_EQ(GetAppIdFromFileName(Widened(machine.WindowsFolder() + "\\b.exe"), b), kErrorSuccess);
    AppId own;
    ASSERT_EQ(GetAppIdFromFileName(GetOwnModuleFileNameW(32'768).path, own), kErrorSuccess);
    EXPECT_FALSE(bytes(a).empty());
    EXPECT_FALSE(bytes(own).empty());
    EXPECT_NE(bytes(a), bytes(b));

    AppId missing;
    EXPECT_EQ(GetAppIdFromFileName(Widened(machine.WindowsFolder() + "\\missing.exe"), missing), kErrorFileNotFound);
    EXPECT_FALSE(missing);
    EXPECT_NE(GetAppIdFromFileName(L"C:\\OrvelVPN no such folder\\missing.exe", missing), kErrorSuccess);
    EXPECT_FALSE(missing);

    const std::vector<std::uint8_t> ofA = bytes(a);
    AppId moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(bytes(moved), ofA);
}

}  // namespace
}  // namespace platform
