#pragma once
// The real engine behind the double's tunnel service: wireguard-go serving an interface named as the
// tunnel, set up from the installed configuration with `wg setconf` and `ip`, the way wg-quick would
// set it up, but routing only the one prefix a test gives into it, so the test's network keeps its
// loopback and its way to the peer. wireguard-go keeps its control socket in /var/run/wireguard,
// which a test gives each program its own of (in-private-network --private-dir /run/wireguard).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace engine_double {

class RealEngine {
public:
    // The interface up and configured; null, with the reason on standard error, when it cannot be.
    static std::unique_ptr<RealEngine> Start(const std::string& interface, std::string_view configuration,
                                             std::string_view routedPrefix);
    RealEngine(const RealEngine&) = delete;
    RealEngine& operator=(const RealEngine&) = delete;
    // Ends wireguard-go; the interface and its routes go with it.
    ~RealEngine();

    bool HasEnded() const;
    // The engine's answer to a request of the configuration protocol ("get=1" and an empty line), as it
    // gave it; empty when it could not be asked or did not answer within 2 s.
    std::optional<std::string> Ask(std::string_view request) const;

private:
    RealEngine(platform::KernelHandle job, platform::KernelHandle process, std::filesystem::path socket);

    platform::KernelHandle job_;  // kill-on-close: wireguard-go dies with this process however it ends
    platform::KernelHandle process_;
    std::filesystem::path socket_;
};

}  // namespace engine_double
