// Asks the filtering engine of a host root, from outside the service, what the policy of its live
// sessions would do with outbound connects, as the stand-in's classify decides:
//
//   ORVELVPN_HOST_ROOT=ROOT policy_probe PROGRAM ADDRESS...
//
// PROGRAM is the Windows path of the connecting program; one line per ADDRESS: "permit", "block" or
// "invalid" (not an IP address). Exit code 2 when the program has no application identifier.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/host/filtering_policy.h"

int main(int argc, char** argv) {
    const char* root = std::getenv("ORVELVPN_HOST_ROOT");
    if (argc < 3 || root == nullptr) {
        std::fprintf(stderr, "usage: ORVELVPN_HOST_ROOT=ROOT policy_probe PROGRAM ADDRESS...\n");
        return 2;
    }
    const std::optional<std::vector<std::uint8_t>> appId = platform::host::AppIdOfFile(argv[1]);
    if (!appId) {
        std::fprintf(stderr, "policy_probe: %s has no application identifier\n", argv[1]);
        return 2;
    }
    const platform::host::FilterPolicy policy = platform::host::ReadPublishedPolicy(root);
    for (int i = 2; i < argc; ++i) {
        const std::optional<platform::FilterAction> action =
            platform::host::Classify(policy, platform::host::OutboundConnect{argv[i], *appId});
        std::puts(!action ? "invalid" : *action == platform::FilterAction::kPermit ? "permit" : "block");
    }
    return 0;
}
