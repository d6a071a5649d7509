#pragma once
// The engine's configuration text as a userspace WireGuard takes it: `wg setconf` knows the keys of
// the WireGuard protocol only, so the interface keys that only wg-quick knows are taken out here and
// applied to the interface by the engine itself.

#include <string>
#include <string_view>
#include <vector>

namespace engine_double {

struct UserspaceConfiguration {
    std::string setconf;                 // for `wg setconf`: holds the private key, cleared by the user
    std::vector<std::string> addresses;  // every item of every interface "Address" line
    std::string mtu;                     // the interface "MTU" value; empty when there is none
};

// Takes "Address", "MTU" and the other wg-quick keys ("DNS", "Table", "SaveConfig" and the four hooks)
// out of the interface section; DNS, Table, SaveConfig and the hooks are dropped, as the engine manages
// no resolver, no routing table of its own and runs no commands. Every other line stays as it was.
UserspaceConfiguration SplitForUserspace(std::string_view configuration);

}  // namespace engine_double
