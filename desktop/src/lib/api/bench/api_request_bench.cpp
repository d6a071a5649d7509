// api_request against the account-API stand-in on one reused TLS connection, beside the same requests
// made by curl on the command line (one process, many URLs, keep-alive), in one run. Figures only;
// runs inside tools/in-private-network with the test hosts file (scripts/bench).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "account_api_stand_in.h"
#include "lib/api/api_client.h"
#include "lib/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 100;
constexpr int kRequests = 2000;
constexpr const char* kPath = "/test/json";
constexpr const char* kUrl = "https://api.orvelvpn.test/api/v1/test/json";

double Quantile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

void Report(const char* who, const std::vector<double>& microseconds, double seconds) {
    std::printf("%-28s %6zu requests  %8.0f requests/s  p50 %7.1f us  p99 %7.1f us\n", who, microseconds.size(),
                static_cast<double>(microseconds.size()) / seconds, Quantile(microseconds, 0.5),
                Quantile(microseconds, 0.99));
}

// The requests one after the other inside one task on the runtime, as a command runs: the figures
// hold the hops to the client's I/O thread and back, not a hand-over to the benchmark's own thread.
asio::awaitable<void> TimedRequests(orvel::AppState& state, orvel::Runtime& runtime, std::vector<double>& samples,
                                    double& seconds) {
    auto call = [&]() -> asio::awaitable<void> {
        const orvel::CommandResult result = co_await orvel::api_request(state, runtime, "GET", kPath, std::nullopt);
        if (!result.resolved() || !result.value()["success"].get<bool>()) throw std::runtime_error("request failed");
    };
    for (int i = 0; i < kWarmUp; ++i) co_await call();
    const auto started = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        const auto begin = Clock::now();
        co_await call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    }
    seconds = std::chrono::duration<double>(Clock::now() - started).count();
}

void MeasureApiRequest() {
    orvel::Runtime runtime(4, 2);
    orvel::AppState state{nullptr, orvel::ApiClient::Create()};
    if (!state.apiClient) throw std::runtime_error("no client");
    std::vector<double> samples;
    double seconds = 0;
    asio::co_spawn(runtime.workers(), TimedRequests(state, runtime, samples, seconds), asio::use_future).get();
    Report("api_request", samples, seconds);
}

// curl reads its URLs from a configuration file and prints each transfer's total time.
void MeasureCurl() {
    const std::string config = "/tmp/orvelvpn-api-bench-curl.conf";
    {
        std::ofstream out(config);
        out << "silent\ncacert = \"" << (orvel::testing::AccountApiStandIn::CertificateFolder() / "ca.pem").string()
            << "\"\nheader = \"Accept: application/json\"\nuser-agent = \"OrvelVPN-Desktop/1\"\n"
            << "write-out = \"%{time_total} %{num_connects}\\n\"\n";
        for (int i = 0; i < kWarmUp + kRequests; ++i) out << "url = \"" << kUrl << "\"\noutput = \"/dev/null\"\n";
    }
    const std::string command = "curl --config " + config;
    const auto started = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run curl");
    std::vector<double> samples;
    int connections = 0;
    char line[128];
    double warmUpSeconds = 0;
    for (int i = 0; std::fgets(line, sizeof line, pipe) != nullptr; ++i) {
        double seconds = 0;
        int connects = 0;
        if (std::sscanf(line, "%lf %d", &seconds, &connects) != 2) continue;
        connections += connects;
        if (i < kWarmUp) {
            warmUpSeconds += seconds;
        } else {
            samples.push_back(seconds * 1e6);
        }
    }
    const int status = pclose(pipe);
    std::remove(config.c_str());
    if (status != 0 || samples.size() != static_cast<std::size_t>(kRequests)) throw std::runtime_error("curl failed");
    // The process's wall time less the warm-up transfers: start-up and exit of curl are left in.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count() - warmUpSeconds;
    Report("curl (one process)", samples, seconds);
    std::printf("%-28s %d TLS connection(s) for %d transfers\n", "", connections, kWarmUp + kRequests);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        orvel::testing::AccountApiStandIn standIn;
        std::printf("GET %s, the stand-in on loopback, one reused TLS connection, sequential\n", kUrl);
        MeasureApiRequest();
        MeasureCurl();
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "api_request_bench: %s\n", failure.what());
        return 1;
    }
}
