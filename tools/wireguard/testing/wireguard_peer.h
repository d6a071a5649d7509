#pragma once
// Test support for the engine double's real mode: the far end of a tunnel. A WireGuard peer runs in
// a network namespace of its own, joined to the test's by a veth pair, with a UDP echo service on its
// tunnel address; the test's side reaches it through the engine's interface "wg0". Like the engine,
// it keeps its control socket in the test's own /run/wireguard.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace engine_double {

inline constexpr const char* kPeerLinkAddress = "172.31.255.2";  // the peer's end of the veth pair
inline constexpr std::uint16_t kPeerPort = 51820;
inline constexpr const char* kPeerTunnelAddress = "10.64.0.1";
inline constexpr const char* kClientTunnelAddress = "10.64.0.2";
inline constexpr const char* kTunnelPrefix = "10.64.0.0/24";  // what the engine routes into the tunnel
inline constexpr std::uint16_t kEchoPort = 7;

struct WireGuardKeys {
    std::string privateKey;
    std::string publicKey;
};

// A fresh pair from `wg genkey` and `wg pubkey`.
WireGuardKeys GenerateKeys();

class WireGuardPeer {
public:
    // A peer that knows the client by its public key; throws when it cannot be set up, leaving nothing.
    explicit WireGuardPeer(const std::string& clientPublicKey);
    WireGuardPeer(const WireGuardPeer&) = delete;
    WireGuardPeer& operator=(const WireGuardPeer&) = delete;
    // Ends the peer, its namespace and the veth pair.
    ~WireGuardPeer();

    const std::string& PublicKey() const { return keys_.publicKey; }
    // The configuration an account service would issue the client for this peer: a full tunnel to the
    // peer's end of the veth pair.
    std::string ClientConfiguration(const WireGuardKeys& client) const;

private:
    void SetUp(const std::string& clientPublicKey);
    void TearDown();
    void ServeEcho(int socket);

    WireGuardKeys keys_;
    pid_t engine_ = -1;  // wireguard-go, the first process of the peer's namespace
    int namespace_ = -1;
    bool linked_ = false;
    int stop_ = -1;
    std::thread echo_;
};

// Sends the payload to the peer's echo service; true when the same bytes come back in time.
bool EchoThroughTunnel(std::string_view payload, std::chrono::milliseconds timeout = std::chrono::seconds(5));

struct Transfer {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const Transfer&) const = default;
};
// `wg show <interface> transfer`, summed over its peers; empty when wg cannot reach the interface.
std::optional<Transfer> ShowTransfer(const std::string& interface);

bool InterfaceExists(const std::string& name);
// Whether this machine can make TUN interfaces at all.
bool TunDeviceAvailable();

}  // namespace engine_double
