#pragma once
// Test support around the engine double: its switch folder, the commands it recorded, and the
// tunnel service it installs under a host root.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace engine_double {

inline std::filesystem::path SwitchFolder(const std::filesystem::path& hostRoot) {
    return hostRoot / "doubles" / "wireguard";
}

// Creates one of the switch files listed in engine_switches.h.
inline void SetSwitch(const std::filesystem::path& hostRoot, const std::string& name, std::string_view value = "1") {
    std::filesystem::create_directories(SwitchFolder(hostRoot));
    std::ofstream(SwitchFolder(hostRoot) / name, std::ios::binary | std::ios::trunc) << value;
}

// Every command the double ran under the host root, in order, each as its arguments.
inline std::vector<std::vector<std::string>> Calls(const std::filesystem::path& hostRoot) {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(SwitchFolder(hostRoot) / "calls");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> arguments;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) arguments.push_back(field);
        calls.push_back(std::move(arguments));
    }
    return calls;
}

inline std::size_t CountCalls(const std::filesystem::path& hostRoot, std::string_view command) {
    std::size_t count = 0;
    for (const auto& call : Calls(hostRoot)) count += !call.empty() && call.front() == command;
    return count;
}

// The service manager stand-in's record of the engine's tunnel service.
inline std::filesystem::path TunnelServiceRecord(const std::filesystem::path& hostRoot) {
    return hostRoot / "state" / "services" / "WireGuardTunnel$wg0";
}

}  // namespace engine_double
