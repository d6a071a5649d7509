// GetStatus round trips to the daemon beside the same call to a bare server whose handler does
// nothing, on one persistent channel and on a fresh channel per call (as the desktop program calls),
// with the tunnel DISCONNECTED and CONNECTED (where every status also asks the engine for counters).
// The two servers are called by the same code, in alternating blocks, so that drift hits both alike.
// Figures only; run inside tools/in-private-network (the daemon's address is fixed).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "engine_control.h"
#include "platform/files.h"
#include "protected_storage.h"
#include "tunnel_fixture.h"

namespace {

constexpr const char* kBareAddress = "127.0.0.1:50052";
constexpr int kRounds = 10;
constexpr int kWarmUpCalls = 200;
constexpr double kGoalAddedPercent = 20;
// The connected daemon's own work beside the steps that ask the machine.
constexpr double kGoalOwnPercent = 10;

// One client of one server: a channel kept for every call, or a new channel for each.
class StatusCaller {
public:
    StatusCaller(std::string address, std::string token, bool freshChannel)
        : address_(std::move(address)), token_(std::move(token)), freshChannel_(freshChannel) {
        if (!freshChannel_) Connect();
    }

    double TimedCall() {
        const auto started = bench::Clock::now();
        // The desktop program releases the previous channel when the new one takes its place.
        if (freshChannel_) Connect();
        orvelvpn::StatusResponse response;
        const grpc::Status status = bench::CallStatus(*stub_, token_, response);
        const auto elapsed = bench::Clock::now() - started;
        if (!status.ok()) throw std::runtime_error(address_ + " GetStatus: " + status.error_message());
        return bench::Microseconds(elapsed);
    }

private:
    void Connect() {
        channel_ = bench::ConnectedChannel(address_);
        stub_ = orvelvpn::DaemonControl::NewStub(channel_);
    }

    std::string address_;
    std::string token_;
    bool freshChannel_;
    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<orvelvpn::DaemonControl::Stub> stub_;
};

struct Figures {
    double median;
    double p99;
};

Figures Summarise(std::vector<double>& samples) {
    return {bench::Quantile(samples, 0.5), bench::Quantile(samples, 0.99)};
}

// The daemon's median less the bare server's, in microseconds.
double CompareOneWay(const std::string& token, bool freshChannel, int callsPerRound) {
    StatusCaller daemon(bench::kServiceAddress, token, freshChannel);
    StatusCaller bare(kBareAddress, token, freshChannel);
    for (int call = 0; call < kWarmUpCalls; ++call) {
        daemon.TimedCall();
        bare.TimedCall();
    }
    std::vector<double> daemonSamples;
    std::vector<double> bareSamples;
    for (int round = 0; round < kRounds; ++round) {
        for (int call = 0; call < callsPerRound; ++call) bareSamples.push_back(bare.TimedCall());
        for (int call = 0; call < callsPerRound; ++call) daemonSamples.push_back(daemon.TimedCall());
    }
    const Figures service = Summarise(daemonSamples);
    const Figures yardstick = Summarise(bareSamples);
    const double added = service.median - yardstick.median;
    const double addedPercent = added / yardstick.median * 100;
    std::printf("  %-24s %6d %10.1f %10.1f %10.1f %10.1f %+8.1f (%+.1f%%)  %s\n",
                freshChannel ? "fresh channel per call" : "persistent channel", kRounds * callsPerRound, service.median,
                service.p99, yardstick.median, yardstick.p99, added, addedPercent,
                addedPercent < kGoalAddedPercent ? "within goal" : "GOAL MISSED");
    return added;
}

// The median of one step of the service's status work, run here against the same host root.
template <typename Step>
double StepMedian(Step step) {
    std::vector<double> samples;
    for (int call = 0; call < 2'000; ++call) {
        const auto started = bench::Clock::now();
        step();
        samples.push_back(bench::Microseconds(bench::Clock::now() - started));
    }
    return bench::Quantile(samples, 0.5);
}

// Where the service's own time goes: the steps of GetStatus that ask the machine something, called
// back to back here (warm caches, so a lower bound of what they take inside a call). Their sum.
double PrintStatusSteps(bool connected) {
    const double engine = StepMedian([] { RunningTunnelServiceProcess(); });
    const double marker = StepMedian([] { platform::QueryPathKind(StealthMarkerPath()); });
    std::printf("  its steps called here back to back (median): engine tunnel running %.1f, stealth marker %.1f",
                engine, marker);
    double counters = 0;
    if (connected) {
        const std::optional<std::uint32_t> engineProcess = RunningTunnelServiceProcess();
        if (!engineProcess) throw std::runtime_error("the engine's tunnel service does not run");
        counters = StepMedian([&engineProcess] {
            std::uint64_t received = 0;
            std::uint64_t sent = 0;
            QueryTunnelStatsServedBy(*engineProcess, received, sent);
        });
        std::printf(", engine counters %.1f", counters);
    }
    std::printf("\n");
    return engine + marker + counters;
}

void CompareInState(orvelvpn::TunnelState state, const std::string& token) {
    std::printf(
        "GetStatus round trip, tunnel %s (microseconds; added: daemon median less bare median, goal "
        "under %.0f%%)\n",
        orvelvpn::TunnelState_Name(state).c_str(), kGoalAddedPercent);
    std::printf("  %-24s %6s %10s %10s %10s %10s %8s\n", "", "calls", "daemon p50", "daemon p99", "bare p50",
                "bare p99", "added");
    const double added = CompareOneWay(token, false, 500);
    CompareOneWay(token, true, 200);
    const double queries = PrintStatusSteps(state == orvelvpn::CONNECTED);
    if (state == orvelvpn::CONNECTED) {
        // What the daemon adds beyond asking the machine: its handler's own work and its server's.
        const double own = added - queries;
        std::printf(
            "  own work, persistent channel: added %.1f less the steps %.1f = %.1f (%.0f%% of the steps; goal "
            "at most %.0f%%)  %s\n",
            added, queries, own, own / queries * 100, kGoalOwnPercent,
            own <= queries * kGoalOwnPercent / 100 ? "within goal" : "GOAL MISSED");
    }
}

void Run() {
    TunnelFixture fixture;
    DaemonProcess bareServer(fixture.Root(), DaemonLaunch{{kBareAddress}, {}, BARE_STATUS_SERVER_PATH});
    if (!bareServer.WaitForStdoutLine("bare status server ready")) {
        throw std::runtime_error("the bare server did not start: " + bareServer.Stderr());
    }
    const std::string& token = fixture.Daemon().Token();

    if (fixture.Status().current_state() != orvelvpn::DISCONNECTED) throw std::runtime_error("not DISCONNECTED");
    CompareInState(orvelvpn::DISCONNECTED, token);

    const orvelvpn::ConnectResponse started = fixture.Start(fixture.DirectRequest());
    const orvelvpn::StatusResponse connected = fixture.Status();
    if (!started.success() || connected.current_state() != orvelvpn::CONNECTED || !connected.has_stats()) {
        throw std::runtime_error("the tunnel did not come up: " + Describe(started));
    }
    CompareInState(orvelvpn::CONNECTED, token);
    fixture.Stop();
}

}  // namespace

int main() {
    return bench::RunReporting("status_round_trip_bench", [] {
        Run();
        return 0;
    });
}
