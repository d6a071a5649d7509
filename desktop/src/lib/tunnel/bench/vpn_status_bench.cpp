// vpn_status as the page calls it (through the dispatcher's command frame on the runtime: a fresh
// channel connected at once, the slot, the token file, the call) beside a bare gRPC call through a fresh channel of its
// own to the same daemon, in alternating blocks so that drift hits both alike. Figures only; run inside
// tools/in-private-network (the daemon's address is fixed), as scripts/bench does.

#include <cstdio>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "bench_support.h"
#include "ipc/daemon_slot.h"
#include "lib/app/dispatch_command.h"
#include "tunnel_fixture.h"

namespace {

constexpr int kWarmUpCalls = 100;
constexpr int kRounds = 10;
constexpr int kCallsPerRound = 100;

double CommandCall(const orvel::CommandDispatcher& dispatcher) {
    const auto started = bench::Clock::now();
    std::promise<orvel::CommandResult> answered;
    orvel::PageCall call{"vpn_status", nlohmann::json::object(),
                         [&answered](orvel::CommandResult result) { answered.set_value(std::move(result)); }, "main",
                         "main"};
    if (!dispatcher.DispatchCommand(call)) throw std::runtime_error("vpn_status is not dispatched");
    const orvel::CommandResult result = answered.get_future().get();
    const auto elapsed = bench::Clock::now() - started;
    if (!result.resolved()) throw std::runtime_error("vpn_status: " + result.rejection());
    return bench::Microseconds(elapsed);
}

double BareCall(const std::string& token) {
    const auto started = bench::Clock::now();
    const auto channel = bench::ConnectedChannel(bench::kServiceAddress);
    const auto stub = orvelvpn::DaemonControl::NewStub(channel);
    orvelvpn::StatusResponse response;
    const grpc::Status status = bench::CallStatus(*stub, token, response);
    const auto elapsed = bench::Clock::now() - started;
    if (!status.ok()) throw std::runtime_error("GetStatus: " + status.error_message());
    return bench::Microseconds(elapsed);
}

}  // namespace

int main() {
    return bench::RunReporting("vpn_status_bench", [] {
        TunnelFixture tunnel;
        const std::string token = tunnel.Daemon().Token();
        orvel::Runtime runtime(4, 1);
        auto state = std::make_shared<const orvel::AppState>(std::make_shared<orvel::DaemonSlot>(), nullptr);
        orvel::CommandBodies bodies;
        bodies.vpn_status = &orvel::vpn_status;
        const orvel::CommandDispatcher dispatcher(runtime, state, bodies);

        for (int call = 0; call < kWarmUpCalls; ++call) {
            CommandCall(dispatcher);
            BareCall(token);
        }
        std::vector<double> command;
        std::vector<double> bare;
        for (int round = 0; round < kRounds; ++round) {
            for (int call = 0; call < kCallsPerRound; ++call) bare.push_back(BareCall(token));
            for (int call = 0; call < kCallsPerRound; ++call) command.push_back(CommandCall(dispatcher));
        }
        const double commandMedian = bench::Quantile(command, 0.5);
        const double commandP99 = bench::Quantile(command, 0.99);
        const double bareMedian = bench::Quantile(bare, 0.5);
        const double bareP99 = bench::Quantile(bare, 0.99);
        std::printf("vpn_status round trip, fresh channel per call, %zu calls each (microseconds)\n", command.size());
        std::printf("  through the command frame    p50 %8.1f  p99 %8.1f\n", commandMedian, commandP99);
        std::printf("  bare gRPC call               p50 %8.1f  p99 %8.1f\n", bareMedian, bareP99);
        std::printf("  ratio command / bare         p50 %8.2f  p99 %8.2f  (goal: p50 within 1.10)\n",
                    commandMedian / bareMedian, commandP99 / bareP99);
        return 0;
    });
}
