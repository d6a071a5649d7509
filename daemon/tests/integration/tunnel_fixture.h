#pragma once
// Test support for the tunnel controller: a daemon run from a private program folder beside the two
// engine doubles, under a host root with one network connection (a default route), and short ways to
// call it and to look at what it left behind.

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon_process.h"

// A configuration the service accepts: full tunnel, one peer at 203.0.113.5:51820.
extern const std::string kTunnelConfiguration;
extern const std::string kProfileId;

class TunnelFixture {
public:
    struct Doubles {
        bool engine = true;
        bool relay = true;
    };

    TunnelFixture() : TunnelFixture(Doubles{}) {}
    // As a service, the daemon reports to a notify socket of the fixture's and stops on SIGTERM.
    // `beforeFirstStart` runs once the program folder is installed, before the daemon starts.
    explicit TunnelFixture(Doubles doubles, bool asService = false,
                           const std::function<void(const HostRootDirectory&)>& beforeFirstStart = {});

    HostRootDirectory& Root() { return root_; }
    ReadyDaemon& Daemon() { return *daemon_; }
    // Ends the daemon (SIGKILL: nothing of the process-exit clean-up runs) and starts a fresh one.
    void KillAndRestartDaemon();
    // Asks the daemon hosted as a service to stop and waits for its process to end; its exit code.
    std::optional<int> StopService();

    orvelvpn::ConnectRequest DirectRequest() const;
    orvelvpn::ConnectRequest StealthRequest() const;

    orvelvpn::ConnectResponse Start(const orvelvpn::ConnectRequest& request);
    orvelvpn::DisconnectResponse Stop();
    orvelvpn::StatusResponse Status();

    bool DataFileExists(const std::string& name) const;
    std::string DataFile(const std::string& name) const;
    std::string DataFileDacl(const std::string& name) const;
    // The configuration the engine double last installed, as it read it through data protection.
    std::string InstalledConfiguration() const;
    bool EngineTunnelRunning() const;
    // The fail-closed filters the machine's filtering engine enforces now.
    std::size_t FailClosedFilterCount() const;
    bool OutboundConnectBlocked(const std::string& remoteAddress) const;
    // Filtering-engine sessions of live processes under this root.
    std::size_t LiveFilterSessionCount() const;
    std::size_t PinnedRouteCount() const;
    // Relay processes started under this root that are still alive.
    std::size_t LiveRelayCount() const;

private:
    HostRootDirectory root_;
    std::unique_ptr<NotifySocket> notify_;
    DaemonLaunch launch_;
    std::unique_ptr<ReadyDaemon> daemon_;
};

// For tables: a readable name of a response.
std::string Describe(const orvelvpn::ConnectResponse& response);
