// A load run: 16 status callers, for 30 s unless told otherwise (half on a channel of their own, half
// on a fresh channel per call, as the desktop program calls), while one client starts and stops a
// direct tunnel in a loop; then the same run again with a hostile local client beside it, flooding
// the endpoint with header-only streams (no token needed), first one that acknowledges the server's
// settings and then one that never does.
// Counts the answers by kind, reports every answer outside the specified ones, takes a call that runs
// past its deadline for a deadlock, gives the status calls' median and 99th percentile, and samples
// the daemon's resident memory and open descriptors. Exits non-zero only on a malfunction of the run
// without a flood or beside the conforming flood (an unexpected answer or error, a deadlock), never
// on timing; what the other flood costs is reported as figures.
// Run inside tools/in-private-network (the daemon's address is fixed).

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "header_flood.h"
#include "tunnel_fixture.h"

namespace {

constexpr int kStatusCallers = 16;
constexpr std::chrono::seconds kDefaultLoadDuration(30);

// What one client saw; merged when the run is over.
struct Tally {
    std::map<std::string, long> answers;
    std::map<std::string, long> unexpected;
    long deadlinesMissed = 0;
    std::vector<double> statusMilliseconds;

    // A failed call: past its deadline (a lock never released), or an error no answer table has.
    void Failed(const char* method, const grpc::Status& status) {
        if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
            ++deadlinesMissed;
        } else {
            ++unexpected[std::string(method) + " status " + std::to_string(status.error_code()) + " \"" +
                         status.error_message() + "\""];
        }
    }

    void Merge(const Tally& other) {
        for (const auto& [kind, count] : other.answers) answers[kind] += count;
        for (const auto& [kind, count] : other.unexpected) unexpected[kind] += count;
        deadlinesMissed += other.deadlinesMissed;
        statusMilliseconds.insert(statusMilliseconds.end(), other.statusMilliseconds.begin(),
                                  other.statusMilliseconds.end());
    }
};

// A status call never meets CONNECTING or DISCONNECTING (they live only inside a handler holding the
// tunnel mutex), nor ERROR (nothing fails in this run).
void CountStatus(const orvelvpn::StatusResponse& response, Tally& tally) {
    const orvelvpn::TunnelState state = response.current_state();
    std::string kind = "GetStatus " + orvelvpn::TunnelState_Name(state);
    if (state == orvelvpn::CONNECTED) kind += response.has_stats() ? " with counters" : " without counters";
    if (state == orvelvpn::DISCONNECTED || state == orvelvpn::CONNECTED) {
        ++tally.answers[kind];
    } else {
        ++tally.unexpected[kind];
    }
}

void CallStatusUntil(const std::atomic<bool>& done, const std::string& token, bool freshChannel, Tally& tally) {
    auto channel = bench::ConnectedChannel(bench::kServiceAddress);
    auto stub = orvelvpn::DaemonControl::NewStub(channel);
    while (!done) {
        if (freshChannel) {
            channel = bench::ConnectedChannel(bench::kServiceAddress);
            stub = orvelvpn::DaemonControl::NewStub(channel);
        }
        orvelvpn::StatusResponse response;
        const auto called = bench::Clock::now();
        const grpc::Status status = bench::CallStatus(*stub, token, response);
        tally.statusMilliseconds.push_back(bench::Milliseconds(bench::Clock::now() - called));
        if (status.ok()) {
            CountStatus(response, tally);
        } else {
            tally.Failed("GetStatus", status);
        }
    }
}

void StartAndStopUntil(const std::atomic<bool>& done, const std::string& token, const orvelvpn::ConnectRequest& request,
                       Tally& tally) {
    const auto channel = bench::ConnectedChannel(bench::kServiceAddress);
    const auto stub = orvelvpn::DaemonControl::NewStub(channel);
    while (!done) {
        orvelvpn::ConnectResponse connected;
        auto context = bench::AuthorizedContext(token, bench::kTunnelCallDeadline);
        grpc::Status status = stub->StartTunnel(context.get(), request, &connected);
        if (!status.ok()) {
            tally.Failed("StartTunnel", status);
        } else if (connected.success()) {
            ++tally.answers["StartTunnel success"];
        } else {
            ++tally.unexpected["StartTunnel " + Describe(connected)];
        }

        orvelvpn::DisconnectResponse stopped;
        context = bench::AuthorizedContext(token, bench::kTunnelCallDeadline);
        status = stub->StopTunnel(context.get(), orvelvpn::DisconnectRequest(), &stopped);
        if (!status.ok()) {
            tally.Failed("StopTunnel", status);
        } else if (stopped.success()) {
            ++tally.answers["StopTunnel success"];
        } else {
            ++tally.unexpected["StopTunnel failure"];
        }
    }
}

void PrintFootprint(const char* moment, pid_t daemon) {
    const bench::ProcessFootprint footprint = bench::FootprintOf(daemon);
    std::printf("  %-28s %10ld %12ld\n", moment, footprint.residentKilobytes, footprint.openDescriptors);
}

enum class Flood { kNone, kConforming, kNeverAcknowledging };

// Header-only streams without end, for as long as the load runs: rounds of 50 connections with 200
// streams each, every connection dropped once the server has read them.
void FloodUntil(const std::atomic<bool>& done, Flood flood, HeaderFloodOutcome& outcome) {
    HeaderFloodPlan plan;
    plan.connections = 50;
    plan.acknowledgeSettings = flood == Flood::kConforming;
    while (!done) {
        const HeaderFloodOutcome round = FloodWithHeaderOnlyStreams(50051, plan, &done);
        outcome.connectionsOpened += round.connectionsOpened;
        outcome.streamsSent += round.streamsSent;
        outcome.connectionsRefused += round.connectionsRefused;
        outcome.endedByServer += round.endedByServer;
    }
}

// One load run against the fixture's daemon; true when nothing unexpected was answered.
bool RunLoad(TunnelFixture& fixture, std::chrono::seconds duration, Flood flood) {
    static constexpr const char* kFloods[] = {"no flood", "a flood of a client that acknowledges settings",
                                              "a flood of a client that never acknowledges settings"};
    const std::string& token = fixture.Daemon().Token();
    const pid_t daemon = fixture.Daemon().Process().Pid();

    std::printf("Load: %d status callers (half on a fresh channel per call) for %lld s beside a start/stop loop, %s\n",
                kStatusCallers, static_cast<long long>(duration.count()), kFloods[static_cast<int>(flood)]);
    std::printf("  %-28s %10s %12s\n", "daemon footprint", "VmRSS kB", "descriptors");
    PrintFootprint("before the load", daemon);

    std::atomic<bool> done{false};
    std::vector<Tally> tallies(kStatusCallers + 1);
    std::vector<std::thread> clients;
    HeaderFloodOutcome flooded;
    const auto started = bench::Clock::now();
    if (flood != Flood::kNone) clients.emplace_back(FloodUntil, std::cref(done), flood, std::ref(flooded));
    for (int caller = 0; caller < kStatusCallers; ++caller) {
        clients.emplace_back(CallStatusUntil, std::cref(done), std::cref(token), caller % 2 == 1,
                             std::ref(tallies[caller]));
    }
    clients.emplace_back(StartAndStopUntil, std::cref(done), std::cref(token), fixture.DirectRequest(),
                         std::ref(tallies.back()));
    for (const std::chrono::seconds at : {std::chrono::seconds(1), duration / 2, duration - std::chrono::seconds(1)}) {
        std::this_thread::sleep_until(started + at);
        PrintFootprint(("load, " + std::to_string(at.count()) + " s").c_str(), daemon);
    }
    std::this_thread::sleep_until(started + duration);
    done = true;
    for (std::thread& client : clients) client.join();
    const double seconds = bench::Milliseconds(bench::Clock::now() - started) / 1000;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    PrintFootprint("after the load, 1 s idle", daemon);

    Tally total;
    for (const Tally& tally : tallies) total.Merge(tally);
    std::printf("  answers in %.1f s:\n", seconds);
    for (const auto& [kind, count] : total.answers) std::printf("    %-40s %8ld\n", kind.c_str(), count);
    for (const auto& [kind, count] : total.unexpected) std::printf("    UNEXPECTED %-29s %8ld\n", kind.c_str(), count);
    std::printf("    calls past their deadline (deadlock)     %8ld\n", total.deadlinesMissed);
    if (flood != Flood::kNone) {
        std::printf("  flood: %ld connections (%ld refused, %ld closed by the server first), %ld header-only streams\n",
                    flooded.connectionsOpened, flooded.connectionsRefused, flooded.endedByServer, flooded.streamsSent);
    }
    std::vector<double>& status = total.statusMilliseconds;
    const double median = bench::Quantile(status, 0.5);
    const double p99 = bench::Quantile(status, 0.99);
    std::printf("  status calls: %zu, p50 %.2f ms, p99 %.2f ms, longest %.0f ms (deadline %lld ms)\n", status.size(),
                median, p99, bench::Quantile(status, 1.0),
                static_cast<long long>(std::chrono::milliseconds(bench::kStatusDeadline).count()));

    const bool sound = total.unexpected.empty() && total.deadlinesMissed == 0;
    if (flood == Flood::kNeverAcknowledging) {
        // The Linux build's RPC library puts the stream bound in force only once a client has
        // acknowledged it. Its streams take no handler thread, but what they hold in memory is bounded
        // only by the library's memory quota and the connections' age.
        std::printf("  %s\n", sound ? "no unexpected answer, no missed deadline"
                                    : "failures beside this flood are figures: no stream bound of the library applies");
    } else {
        std::printf("  %s\n", sound ? "no unexpected answer, no deadlock" : "MALFUNCTION");
    }
    return sound;
}

int Run(std::chrono::seconds duration) {
    TunnelFixture fixture;
    const bool quiet = RunLoad(fixture, duration, Flood::kNone);
    const bool conforming = RunLoad(fixture, duration, Flood::kConforming);
    // Last: what this flood leaves behind would weigh on the runs after it.
    RunLoad(fixture, duration, Flood::kNeverAcknowledging);
    return quiet && conforming ? 0 : 1;
}

}  // namespace

// status_load_bench [seconds]: a longer run than the default shows whether a slope in memory levels off.
int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : kDefaultLoadDuration.count();
    if (seconds < 4) {
        std::fprintf(stderr, "usage: status_load_bench [seconds, at least 4]\n");
        return 2;
    }
    return bench::RunReporting("status_load_bench", [seconds] { return Run(std::chrono::seconds(seconds)); });
}
