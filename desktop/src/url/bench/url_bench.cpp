// Parsing a typical relay URL and a typical account API URL, beside copying the same bytes.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "url/url.h"

namespace {

constexpr std::string_view kWssUrl = "wss://relay.orvelvpn.com:8443/";
constexpr std::string_view kHttpsUrl = "https://api.orvelvpn.com/api/v1/vpn/profiles";
constexpr std::string_view kIdnUrl = "wss://relais.bücher.example/";

void BM_CopyBytes(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        std::string copy(text);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Parse(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        auto url = orvel::url::Parse(text);
        benchmark::DoNotOptimize(url);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndHref(benchmark::State& state, std::string_view text) {
    for (auto _ : state) {
        std::string href = orvel::url::Parse(text)->Href();
        benchmark::DoNotOptimize(href.data());
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_CopyBytes, wss, kWssUrl);
BENCHMARK_CAPTURE(BM_Parse, wss, kWssUrl);
BENCHMARK_CAPTURE(BM_ParseAndHref, wss, kWssUrl);
BENCHMARK_CAPTURE(BM_CopyBytes, https, kHttpsUrl);
BENCHMARK_CAPTURE(BM_Parse, https, kHttpsUrl);
BENCHMARK_CAPTURE(BM_ParseAndHref, https, kHttpsUrl);
BENCHMARK_CAPTURE(BM_Parse, wss_idn, kIdnUrl);
