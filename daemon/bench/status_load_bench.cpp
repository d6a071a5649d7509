// A load run: 16 status callers, for 30 s unless told otherwise (half on a channel of their own, half
// on a fresh channel per call, as the desktop program calls), while one client starts and stops a
// direct tunnel in a loop.
// Counts the answers by kind, reports every answer outside the specified ones, takes a call that runs
// past its deadline for a deadlock, and samples the daemon's resident memory and open descriptors.
// Exits non-zero only on a malfunction (an unexpected answer or error, a deadlock), never on timing.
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
#include "tunnel_fixture.h"

namespace {

constexpr int kStatusCallers = 16;
constexpr std::chrono::seconds kDefaultLoadDuration(30);

// What one client saw; merged when the run is over.
struct Tally {
    std::map<std::string, long> answers;
    std::map<std::string, long> unexpected;
    long deadlinesMissed = 0;
    double longestStatusMilliseconds = 0;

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
        longestStatusMilliseconds = std::max(longestStatusMilliseconds, other.longestStatusMilliseconds);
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
        tally.longestStatusMilliseconds =
            std::max(tally.longestStatusMilliseconds, bench::Milliseconds(bench::Clock::now() - called));
        if (status.ok()) {
            CountStatus(response, tally);
        } else {
            tally.Failed("GetStatus", status);
        }
    }
}

void StartAndStopUntil(const std::atomic<bool>& done, const std::string& token,
                       const orvelvpn::ConnectRequest& request, Tally& tally) {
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

int Run(std::chrono::seconds duration) {
    TunnelFixture fixture;
    const std::string& token = fixture.Daemon().Token();
    const pid_t daemon = fixture.Daemon().Process().Pid();

    std::printf("Load: %d status callers (half on a fresh channel per call) for %lld s beside a start/stop loop\n",
                kStatusCallers, static_cast<long long>(duration.count()));
    std::printf("  %-28s %10s %12s\n", "daemon footprint", "VmRSS kB", "descriptors");
    PrintFootprint("before the load", daemon);

    std::atomic<bool> done{false};
    std::vector<Tally> tallies(kStatusCallers + 1);
    std::vector<std::thread> clients;
    const auto started = bench::Clock::now();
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
    std::printf("  longest status call %.0f ms (deadline %lld ms)\n", total.longestStatusMilliseconds,
                static_cast<long long>(std::chrono::milliseconds(bench::kStatusDeadline).count()));

    const bool sound = total.unexpected.empty() && total.deadlinesMissed == 0;
    std::printf("  %s\n", sound ? "no unexpected answer, no deadlock" : "MALFUNCTION");
    return sound ? 0 : 1;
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
