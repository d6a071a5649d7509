#pragma once
// The stealth transport: wstunnel ("wstunnel.exe" beside the service) as a local UDP relay that carries
// WireGuard over a TLS WebSocket, with a host route to the relay server pinned beforehand so that
// the relay's own connection keeps its path once the tunnel's default routes take over.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/routes.h"

// No lock of its own: used only under the tunnel mutex and at process exit.
class StealthTransport {
public:
    // Creates the job every relay is placed in, which ends the relay when its last handle closes
    // (also when the service dies). Without it no relay can start.
    StealthTransport();
    StealthTransport(const StealthTransport&) = delete;
    StealthTransport& operator=(const StealthTransport&) = delete;
    // Stops a relay that still runs, deletes the pinned routes and closes the job.
    ~StealthTransport();

    // Stops what an earlier start left, pins the route to the relay server and starts the relay
    // forwarding a free UDP port of 127.0.0.1 to the server's 127.0.0.1 at `wireguardPort`.
    // Returns that local port once the relay listens, or -1 (the object is then idle).
    int Start(const std::string& relayUrl, std::uint32_t wireguardPort, const std::string& pathPrefix);

    // Ends a relay that is held (within 5 s) and deletes the pinned routes; harmless when idle.
    void Stop();

    // A relay process is held and has not ended.
    bool IsRunning() const;

    // Deletes the pinned routes, last first; their outcomes are not looked at.
    void UnpinRoutes();

private:
    bool PinRouteTo(const platform::Ipv4SocketAddress& server);
    int WaitUntilListening();

    platform::KernelHandle process;
    platform::KernelHandle job;
    std::vector<platform::RouteRow> pinnedRoutes;  // only routes this object created
    std::int32_t localPort = 0;
};
