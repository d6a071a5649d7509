#pragma once
// The stand-in's filtering engine as others see it. Each open session publishes the objects it has
// committed to "<host root>/state/wfp/<pid>-<session>.policy", rewritten whole at every change and
// removed when the session ends. A file whose process has ended (or whose process number now
// belongs to another process) counts as gone, just as the engine drops a dynamic session's objects
// when its process dies. Tests read the policy from outside the process that installed it and ask
// what it would do with an outbound connect.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/filtering.h"

namespace platform::host {

// A filter as the engine keeps it: as it was added, with the key it was given and its identifier.
struct PolicyFilter : Filter {
    std::uint64_t id = 0;

    friend bool operator==(const PolicyFilter&, const PolicyFilter&) = default;
};

// The committed objects of one session (or of every live session): sublayers by key, filters by
// identifier, which is also the order in which they were added.
struct FilterPolicy {
    std::vector<FilterSublayer> sublayers;
    std::vector<PolicyFilter> filters;
};

struct PublishedSession {
    int processId = 0;
    std::wstring displayName;
    std::uint32_t flags = 0;
    FilterPolicy policy;
};

// The sessions of live processes that publish under the host root, in file-name order.
std::vector<PublishedSession> ReadPublishedSessions(const std::filesystem::path& hostRoot);

// Every live session's objects together: what the engine of that machine enforces.
FilterPolicy ReadPublishedPolicy(const std::filesystem::path& hostRoot);

// An outbound connect as the ALE connect layers see it: IPv4 ("1.1.1.1") or IPv6 ("::1") remote
// address, and the application identifier of the connecting program.
struct OutboundConnect {
    std::string remoteAddress;
    std::vector<std::uint8_t> appId;
};

// The engine's decision: the connect's layer follows from the address family; in every sublayer the
// matching filter of highest weight decides (conditions on one field match when any of them does,
// conditions on different fields must all match); a block from any sublayer overrides permits from
// the others; with no matching filter the connect is permitted. Empty for an address that is
// neither IPv4 nor IPv6 text.
std::optional<FilterAction> Classify(const FilterPolicy& policy, const OutboundConnect& connect);

// The identifier the stand-in gives the program at a Windows path (empty when it has none), for
// building an OutboundConnect.
std::optional<std::vector<std::uint8_t>> AppIdOfFile(std::string_view windowsPath);

}  // namespace platform::host
