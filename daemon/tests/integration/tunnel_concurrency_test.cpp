// The tunnel handlers run on the RPC library's threads concurrently; the tunnel mutex serialises them.
// Run under TSan in the tsan tree.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine_double_testing.h"
#include "tunnel_fixture.h"

namespace {

TEST(TunnelConcurrencyTest, StatusCallersNeverSeeAnOperationInTheMiddle) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "install-delay-ms", "150");
    std::atomic<bool> done{false};
    std::atomic<int> answers{0};
    std::atomic<int> intermediate{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&] {
            while (!done) {
                try {
                    const auto state = tunnel.Status().current_state();
                    if (state == orvelvpn::CONNECTING || state == orvelvpn::DISCONNECTING) ++intermediate;
                    ++answers;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (int round = 0; round < 4; ++round) {
        EXPECT_TRUE(tunnel.Start(tunnel.DirectRequest()).success()) << round;
        EXPECT_TRUE(tunnel.Stop().success()) << round;
    }
    done = true;
    for (std::thread& caller : callers) caller.join();
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(intermediate.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(tunnel.Status().current_state(), orvelvpn::DISCONNECTED);
}

TEST(TunnelConcurrencyTest, ExclusionsAnswerWhileAStartIsInProgress) {
    TunnelFixture tunnel;
    engine_double::SetSwitch(tunnel.Root().Path(), "install-delay-ms", "2000");
    auto start = std::async(std::launch::async, [&] { return tunnel.Start(tunnel.DirectRequest()); });
    for (int i = 0; i < 1000 && engine_double::CountCalls(tunnel.Root().Path(), "/installtunnelservice") == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    orvelvpn::ExcludedAppsRequest request;
    request.add_exe_paths("C:\\Tools\\app.exe");
    orvelvpn::ExcludedAppsResponse response;
    auto context = tunnel.Daemon().AuthorizedContext();
    ASSERT_TRUE(tunnel.Daemon().Stub().SetExcludedApps(context.get(), request, &response).ok());
    EXPECT_EQ(response.error_message(), "Application exclusions are not supported by the verified tunnel engine");
    EXPECT_EQ(start.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered during the start";
    EXPECT_TRUE(start.get().success());
}

}  // namespace
