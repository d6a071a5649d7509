// Bytes per second of the three configuration rules on a profile as the account service issues it
// and on a text at the size limit, beside the cost of only splitting the same text into lines:
// the floor for any rule that reads every line once. Each rule on the largest text is printed at the
// end as a multiple of that split, beside the goal.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wireguard_config.h"

namespace {

enum class Text { kRealistic, kLargest };

std::string RealisticText() {
    return "[Interface]\n"
           "PrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=\n"
           "Address = 10.64.12.34/32, fd00:64::1234/128\n"
           "DNS = 10.64.0.1, fd00:64::1\n"
           "MTU = 1420\n"
           "\n"
           "[Peer]\n"
           "PublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=\n"
           "PresharedKey = q0Wv3bN8mZ2xC6lK9jH1gF5dS7aP4oI0uY3tR8eW2qA=\n"
           "AllowedIPs = 0.0.0.0/0, ::/0\n"
           "PersistentKeepalive = 25\n"
           "Endpoint = vpn-fr-par-03.example.net:51820\n";
}

// The realistic profile with its peer grown by split-route AllowedIPs lines to just under 64 KiB,
// endpoint last so that the endpoint reader has to cross the whole text.
std::string LargestText() {
    const std::string endpoint = "Endpoint = vpn-fr-par-03.example.net:51820\n";
    std::string text = RealisticText();
    text.resize(text.size() - endpoint.size());
    for (int i = 0;; ++i) {
        char line[80];
        const int n =
            std::snprintf(line, sizeof line, "AllowedIPs = 10.%d.%d.0/24, fd00:%x::/64\n", i / 256 % 256, i % 256, i);
        if (text.size() + static_cast<std::size_t>(n) + endpoint.size() > kMaxWireGuardConfigBytes) break;
        text.append(line, static_cast<std::size_t>(n));
    }
    return text + endpoint;
}

const std::string& TextFor(Text which) {
    static const std::string realistic = RealisticText();
    static const std::string largest = LargestText();
    return which == Text::kRealistic ? realistic : largest;
}

void Finish(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void SplitLines(benchmark::State& state, Text which) {
    const std::string& text = TextFor(which);
    for (auto _ : state) {
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            benchmark::DoNotOptimize(line.data());
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
    }
    Finish(state, text);
}

void Validate(benchmark::State& state, Text which) {
    const std::string& text = TextFor(which);
    if (!ValidateWireGuardConfig(text)) state.SkipWithError("the sample text is not accepted");
    for (auto _ : state) benchmark::DoNotOptimize(ValidateWireGuardConfig(text));
    Finish(state, text);
}

void ReadEndpointPort(benchmark::State& state, Text which) {
    const std::string& text = TextFor(which);
    std::uint32_t port = 0;
    if (!ReadPeerEndpointPort(text, port)) state.SkipWithError("the sample text has no endpoint port");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadPeerEndpointPort(text, port));
        benchmark::DoNotOptimize(port);
    }
    Finish(state, text);
}

void RewriteForStealth(benchmark::State& state, Text which) {
    const std::string& text = TextFor(which);
    std::string rewritten;
    if (!RewriteConfigForStealth(text, 40000, rewritten)) state.SkipWithError("the sample text cannot be rewritten");
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewriteConfigForStealth(text, 40000, rewritten));
        benchmark::DoNotOptimize(rewritten.data());
    }
    Finish(state, text);
}

BENCHMARK_CAPTURE(SplitLines, realistic, Text::kRealistic);
BENCHMARK_CAPTURE(Validate, realistic, Text::kRealistic);
BENCHMARK_CAPTURE(ReadEndpointPort, realistic, Text::kRealistic);
BENCHMARK_CAPTURE(RewriteForStealth, realistic, Text::kRealistic);
BENCHMARK_CAPTURE(SplitLines, largest, Text::kLargest);
BENCHMARK_CAPTURE(Validate, largest, Text::kLargest);
BENCHMARK_CAPTURE(ReadEndpointPort, largest, Text::kLargest);
BENCHMARK_CAPTURE(RewriteForStealth, largest, Text::kLargest);

// A rule may take at most this many times a plain split of the same text.
constexpr double kGoalTimesSplit = 2.0;

// The console's output, noting the real time of each benchmark (its median when repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median)
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintGoals() const {
        const auto split = times_.find("SplitLines/largest");
        if (split == times_.end()) return;
        std::printf("configuration rules on the largest text vs a plain line split (%.0f ns; goal <= %.1fx):\n",
                    split->second, kGoalTimesSplit);
        for (const char* rule : {"Validate", "ReadEndpointPort", "RewriteForStealth"}) {
            const auto time = times_.find(std::string(rule) + "/largest");
            if (time == times_.end()) continue;
            const double times = time->second / split->second;
            std::printf("  %-18s %8.0f ns  %.2fx  %s\n", rule, time->second, times,
                        times <= kGoalTimesSplit ? "within goal" : "GOAL MISSED");
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintGoals();
    return 0;
}
