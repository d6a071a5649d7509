// StartTunnel to CONNECTED and StopTunnel of a direct tunnel, with an engine double that comes up at
// once, beside the engine double driven directly: its install command, the wait until its tunnel
// service reports running, its uninstall command and the wait until it no longer runs. What the calls
// take beyond the double's own time is the service's part. Rounds alternate between the two.
// Figures only; run inside tools/in-private-network (the daemon's address is fixed).

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine_control.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "protected_storage.h"
#include "tunnel_fixture.h"

namespace {

constexpr int kRounds = 20;
constexpr double kGoalStartOverheadMilliseconds = 50;
// The daemon's program folder, where the fixture put the engine double.
constexpr const char* kEngine = "C:\\Program Files\\OrvelVPN\\wireguard.exe";

struct EngineAlone {
    double install = 0;       // the install command
    double runningAfter = 0;  // from its end until the tunnel service reports running
    double uninstall = 0;     // the uninstall command until the service no longer runs
};

template <typename Condition>
void WaitUntil(Condition condition, const char* what) {
    const auto deadline = bench::Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (bench::Clock::now() > deadline) throw std::runtime_error(what);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The double as the service drives it, minus the service: the same protected configuration file and
// command lines, checked for running far more often than the service does.
EngineAlone TimeEngineAlone() {
    const auto protectedForm = platform::ProtectData(kTunnelConfiguration, L"wg0");
    if (!protectedForm || !WriteProtectedFile(TunnelConfigPath(), *protectedForm, false)) {
        throw std::runtime_error("cannot store the configuration for the engine double");
    }
    EngineAlone times;
    const auto started = bench::Clock::now();
    if (!RunProcessHidden(EngineInstallCommand(kEngine), 40'000)) {
        throw std::runtime_error("the engine double's install command failed");
    }
    const auto installed = bench::Clock::now();
    WaitUntil([] { return IsTunnelServiceRunning(); }, "the engine double's tunnel never ran");
    const auto running = bench::Clock::now();
    if (!RunProcessHidden(EngineUninstallCommand(kEngine), 15'000)) {
        throw std::runtime_error("the engine double's uninstall command failed");
    }
    WaitUntil([] { return !IsTunnelServiceRunning(); }, "the engine double's tunnel never stopped");
    const auto stopped = bench::Clock::now();
    platform::DeleteFileAtPath(TunnelConfigPath());
    times.install = bench::Milliseconds(installed - started);
    times.runningAfter = bench::Milliseconds(running - installed);
    times.uninstall = bench::Milliseconds(stopped - running);
    return times;
}

struct ServiceRound {
    double start = 0;
    double stop = 0;
};

ServiceRound TimeServiceRound(TunnelFixture& fixture) {
    ServiceRound round;
    const orvelvpn::ConnectRequest request = fixture.DirectRequest();
    auto started = bench::Clock::now();
    const orvelvpn::ConnectResponse connected = fixture.Start(request);
    round.start = bench::Milliseconds(bench::Clock::now() - started);
    if (!connected.success()) throw std::runtime_error("StartTunnel: " + Describe(connected));
    started = bench::Clock::now();
    const orvelvpn::DisconnectResponse stopped = fixture.Stop();
    round.stop = bench::Milliseconds(bench::Clock::now() - started);
    if (!stopped.success()) throw std::runtime_error("StopTunnel failed");
    return round;
}

void Run() {
    TunnelFixture fixture;
    // The first round of each warms the page cache and the stand-in's records; it is not counted.
    TimeEngineAlone();
    TimeServiceRound(fixture);

    std::vector<double> starts, stops, installs, runningAfters, engineUps, uninstalls;
    int upWhenInstallEnded = 0;
    for (int round = 0; round < kRounds; ++round) {
        const EngineAlone engine = TimeEngineAlone();
        const ServiceRound service = TimeServiceRound(fixture);
        installs.push_back(engine.install);
        runningAfters.push_back(engine.runningAfter);
        engineUps.push_back(engine.install + engine.runningAfter);
        uninstalls.push_back(engine.uninstall);
        upWhenInstallEnded += engine.runningAfter < 0.5;
        starts.push_back(service.start);
        stops.push_back(service.stop);
    }

    const double start = bench::Quantile(starts, 0.5);
    const double engineUp = bench::Quantile(engineUps, 0.5);
    const double stop = bench::Quantile(stops, 0.5);
    const double uninstall = bench::Quantile(uninstalls, 0.5);
    std::printf("StartTunnel and StopTunnel, direct tunnel, engine double up at once (milliseconds, median of %d)\n",
                kRounds);
    std::printf("  StartTunnel to CONNECTED               %8.1f  (min %.1f, max %.1f)\n", start, starts.front(),
                starts.back());
    std::printf("  engine double alone: install command   %8.1f, then running after %.1f (together %.1f)\n",
                bench::Quantile(installs, 0.5), bench::Quantile(runningAfters, 0.5), engineUp);
    std::printf("  its service already running when the install command ended: %d of %d rounds\n", upWhenInstallEnded,
                kRounds);
    const double startOverhead = start - engineUp;
    std::printf("  the service's own part of a start      %8.1f  goal under %.0f: %s\n", startOverhead,
                kGoalStartOverheadMilliseconds,
                startOverhead < kGoalStartOverheadMilliseconds ? "within goal" : "GOAL MISSED");
    std::printf("  StopTunnel                             %8.1f  (min %.1f, max %.1f)\n", stop, stops.front(),
                stops.back());
    std::printf("  engine double alone: uninstall until stopped %.1f\n", uninstall);
    std::printf("  the service's own part of a stop       %8.1f\n", stop - uninstall);
}

}  // namespace

int main() {
    return bench::RunReporting("tunnel_start_stop_bench", [] {
        Run();
        return 0;
    });
}
