#include "tunnel_fixture.h"

#include <signal.h>
#include <sys/xattr.h>

#include "engine_control.h"
#include "engine_double_testing.h"
#include "platform/data_protection.h"
#include "platform/host/filtering_policy.h"
#include "platform/host/route_table.h"
#include "relay_double_testing.h"

const std::string kTunnelConfiguration =
    "[Interface]\n"
    "PrivateKey = yH3sWm1ZP0bq9tJ8vK2xR6uLq5nE4cT7aD0fG9hI2jY=\n"
    "Address = 10.64.0.2/32\n"
    "[Peer]\n"
    "PublicKey = Zb7nQ1c5kV8xW3mT6yR0pL9sH2gF4dJ7aE1uI5oK3lM=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = 203.0.113.5:51820\n";
const std::string kProfileId = "3f2b8c1e-9d4a-4b6e-8f00-123456789abc";

TunnelFixture::TunnelFixture(Doubles doubles, bool asService,
                             const std::function<void(const HostRootDirectory&)>& beforeFirstStart) {
    // The test process reads the stand-in's state (policy, routes, protected data) under the same root.
    ::setenv("ORVELVPN_HOST_ROOT", root_.Path().c_str(), 1);
    platform::host::AddDefaultRoute(platform::Ipv4Address{192, 0, 2, 1}, 7, 1688849977704448ull);

    std::vector<std::filesystem::path> programs;
    if (doubles.engine) programs.emplace_back(ORVELVPN_ENGINE_DOUBLE);
    if (doubles.relay) programs.emplace_back(ORVELVPN_RELAY_DOUBLE);
    launch_.program = root_.InstallProgramFolder(programs);
    if (asService) {
        notify_ = std::make_unique<NotifySocket>(root_);
        launch_.arguments = {};
        launch_.environment["NOTIFY_SOCKET"] = notify_->Address();
    }
    if (beforeFirstStart) beforeFirstStart(root_);
    daemon_ = std::make_unique<ReadyDaemon>(root_, launch_);
}

std::optional<int> TunnelFixture::StopService() {
    daemon_->Process().Signal(SIGTERM);
    return daemon_->Process().WaitForExit(std::chrono::seconds(60));
}

std::size_t TunnelFixture::LiveFilterSessionCount() const {
    return platform::host::ReadPublishedSessions(root_.Path()).size();
}

void TunnelFixture::KillAndRestartDaemon() {
    daemon_->Process().Signal(SIGKILL);
    daemon_->Process().WaitForExit();
    daemon_.reset();
    daemon_ = std::make_unique<ReadyDaemon>(root_, launch_);
}

orvelvpn::ConnectRequest TunnelFixture::DirectRequest() const {
    orvelvpn::ConnectRequest request;
    request.set_profile_id(kProfileId);
    request.set_wireguard_config(kTunnelConfiguration);
    return request;
}

orvelvpn::ConnectRequest TunnelFixture::StealthRequest() const {
    orvelvpn::ConnectRequest request = DirectRequest();
    request.set_use_stealth(true);
    request.set_legacy_obfuscation_guard(true);
    request.set_stealth_url("wss://127.0.0.1:8443");
    request.set_stealth_path_prefix("orvel");
    return request;
}

orvelvpn::ConnectResponse TunnelFixture::Start(const orvelvpn::ConnectRequest& request) {
    auto context = daemon_->AuthorizedContext();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(90));
    orvelvpn::ConnectResponse response;
    const grpc::Status status = daemon_->Stub().StartTunnel(context.get(), request, &response);
    if (!status.ok()) throw std::runtime_error("StartTunnel: " + status.error_message());
    return response;
}

orvelvpn::DisconnectResponse TunnelFixture::Stop() {
    auto context = daemon_->AuthorizedContext();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(90));
    orvelvpn::DisconnectResponse response;
    const grpc::Status status = daemon_->Stub().StopTunnel(context.get(), orvelvpn::DisconnectRequest(), &response);
    if (!status.ok()) throw std::runtime_error("StopTunnel: " + status.error_message());
    return response;
}

orvelvpn::StatusResponse TunnelFixture::Status() {
    auto context = daemon_->AuthorizedContext();
    context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(90));
    orvelvpn::StatusResponse response;
    const grpc::Status status = daemon_->Stub().GetStatus(context.get(), orvelvpn::StatusRequest(), &response);
    if (!status.ok()) throw std::runtime_error("GetStatus: " + status.error_message());
    return response;
}

bool TunnelFixture::DataFileExists(const std::string& name) const {
    return std::filesystem::exists(root_.DataDirectory() / name);
}

std::string TunnelFixture::DataFile(const std::string& name) const {
    return ReadFileBytes(root_.DataDirectory() / name);
}

std::string TunnelFixture::DataFileDacl(const std::string& name) const {
    char value[256];
    const auto file = root_.DataDirectory() / name;
    const ssize_t size = ::getxattr(file.c_str(), "user.orvelvpn.dacl", value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

std::string TunnelFixture::InstalledConfiguration() const {
    return ReadFileBytes(engine_double::SwitchFolder(root_.Path()) / "installed.conf");
}

bool TunnelFixture::EngineTunnelRunning() const {
    // Asked the way the daemon asks, through the service-control stand-in of the same root.
    return IsTunnelServiceRunning();
}

std::size_t TunnelFixture::FailClosedFilterCount() const {
    return platform::host::ReadPublishedPolicy(root_.Path()).filters.size();
}

bool TunnelFixture::OutboundConnectBlocked(const std::string& remoteAddress) const {
    const auto decision =
        platform::host::Classify(platform::host::ReadPublishedPolicy(root_.Path()), {remoteAddress, {}});
    return decision == platform::FilterAction::kBlock;
}

std::size_t TunnelFixture::PinnedRouteCount() const {
    const auto table = platform::host::ReadRouteTable();
    return table ? table->size() - 1 : 0;  // all but the default route
}

std::size_t TunnelFixture::LiveRelayCount() const {
    std::size_t live = 0;
    for (const auto& run : relay_double::Runs(root_.Path())) live += !relay_double::HasEnded(run.pid);
    return live;
}

std::string Describe(const orvelvpn::ConnectResponse& response) {
    return (response.success() ? "success" : "failure") + std::string(" \"") + response.error_message() + "\"";
}
