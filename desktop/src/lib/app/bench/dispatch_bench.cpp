// The two decisions made for every page call: the permission check and the dispatcher's name lookup.
#include <benchmark/benchmark.h>

#include <string_view>

#include "lib/app/app_context.h"
#include "lib/app/dispatch_command.h"
#include "lib/assets/embedded_asset_table.h"

namespace {

void BM_FindCommand(benchmark::State& state, std::string_view name) {
    for (auto _ : state) {
        std::string_view input = name;
        benchmark::DoNotOptimize(input);
        benchmark::DoNotOptimize(orvel::FindCommand(input));
    }
}
BENCHMARK_CAPTURE(BM_FindCommand, vpn_status, "vpn_status");
BENCHMARK_CAPTURE(BM_FindCommand, clear_remote_profile_id, "clear_remote_profile_id");
BENCHMARK_CAPTURE(BM_FindCommand, unknown_same_length, "clear_remote_profile_ix");
BENCHMARK_CAPTURE(BM_FindCommand, unknown_length, "no_such_command");

void BM_DecideCommand(benchmark::State& state, std::string_view command) {
    static const orvel::AppContext context = orvel::BuildAppContext(orvel::EmbeddedAssetTable());
    const orvel::CallSource source{"main", "main", true, "orvel://localhost/index.html"};
    for (auto _ : state) {
        std::string_view input = command;
        benchmark::DoNotOptimize(input);
        benchmark::DoNotOptimize(orvel::DecideCommand(context.permissions, input, source));
    }
}
BENCHMARK_CAPTURE(BM_DecideCommand, granted, "plugin:window|start_dragging");
BENCHMARK_CAPTURE(BM_DecideCommand, refused, "plugin:window|maximize");
BENCHMARK_CAPTURE(BM_DecideCommand, own_command, "vpn_status");

}  // namespace
