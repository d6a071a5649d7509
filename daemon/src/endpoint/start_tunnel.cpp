// StartTunnel: validates the request, then brings the tunnel up directly or through the stealth relay.
// The plain configuration and its protected form are overwritten with zeros on every path.

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "daemon_control_service.h"
#include "engine_control.h"
#include "ipc_credentials.h"
#include "path_text.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/secure_memory.h"
#include "process_objects.h"
#include "protected_storage.h"
#include "tunnel_state.h"
#include "wireguard_config.h"

namespace {

constexpr std::uint32_t kInstallTimeoutMilliseconds = 40'000;
constexpr int kRunningChecksAfterInstall = 40;
constexpr int kHandshakeAttempts = 60;
constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr const wchar_t* kProtectionDescription = L"wg0";

// A text that holds key material: overwritten with zeros whenever it is dropped or replaced.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string text) : text_(std::move(text)) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { platform::SecureClear(text_); }

    std::string& Text() { return text_; }
    void Replace(SecretText& other) {
        platform::SecureClear(text_);
        text_.swap(other.text_);
    }

private:
    std::string text_;
};

// What a start has set up so far, so that an unforeseen failure can be undone in order.
struct StartProgress {
    bool configurationStored = false;
    bool engineInstallRun = false;
};

bool WaitForEngineTunnel() {
    if (IsTunnelServiceRunning()) return true;
    for (int check = 0; check < kRunningChecksAfterInstall; ++check) {
        std::this_thread::sleep_for(kPollInterval);
        if (IsTunnelServiceRunning()) return true;
    }
    return false;
}

bool WaitForFirstHandshake() {
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        if (!gStealthTransport.IsRunning()) return false;
        std::uint64_t received = 0;
        std::uint64_t sent = 0;
        std::uint64_t lastHandshake = 0;
        if (QueryTunnelStats(received, sent, &lastHandshake) && lastHandshake > 0) return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

// Only the early refusals answer without touching anything; everything after them can fail.
const char* EarlyRefusal(const orvelvpn::ConnectRequest& request) {
    if (gTunnelState == orvelvpn::CONNECTING || gTunnelState == orvelvpn::DISCONNECTING) {
        return "Tunnel operation already in progress";
    }
    if (IsTunnelServiceRunning()) return "A tunnel is already active";
    if (!IsValidProfileId(request.profile_id()) || !ValidateWireGuardConfig(request.wireguard_config())) {
        return "Invalid tunnel configuration";
    }
    if (request.use_stealth() != request.legacy_obfuscation_guard()) return "Inconsistent stealth transport request";
    return nullptr;
}

constexpr const char* kFiltersStayText = "Unable to remove the fail-closed filters";

// A start that fails once the engine tunnel runs: stopped, it fails as any other start does with
// `stoppedText`; still running, it keeps relay, route, marker and configuration for a later stop to
// clear, and answers `runningText`.
void FailRunningStart(orvelvpn::ConnectResponse* response, const char* stoppedText, const char* runningText) {
    if (StopTunnelService()) {
        platform::DeleteFileAtPath(TunnelConfigPath());
        return FailTunnelStart(response, stoppedText);
    }
    gTunnelState = orvelvpn::ERROR;
    response->set_success(false);
    response->set_error_message(runningText);
}

// Everything after the state became CONNECTING. Every outcome is written to the response.
void BringTunnelUp(const orvelvpn::ConnectRequest& request, orvelvpn::ConnectResponse* response,
                   StartProgress& progress) {
    SecretText configuration(request.wireguard_config());

    if (!request.use_stealth()) {
        StopStealthRelay();
    } else {
        std::uint32_t peerPort = 0;
        if (!ReadPeerEndpointPort(configuration.Text(), peerPort)) {
            return FailTunnelStart(response, "Unable to read the WireGuard endpoint");
        }
        const int localPort = gStealthTransport.Start(request.stealth_url(), peerPort, request.stealth_path_prefix());
        SecretText rewritten;
        if (localPort <= 0 || !RewriteConfigForStealth(configuration.Text(), localPort, rewritten.Text()) ||
            !ValidateWireGuardConfig(rewritten.Text())) {
            return FailTunnelStart(response, "Stealth transport failed to start");
        }
        configuration.Replace(rewritten);
        if (!WriteProtectedFile(StealthMarkerPath(), "1", false)) {
            return FailTunnelStart(response, "Unable to persist stealth transport state");
        }
    }

    SecretText protectedBytes;
    if (auto protectedForm = platform::ProtectData(configuration.Text(), kProtectionDescription)) {
        protectedBytes.Text().swap(*protectedForm);
    } else {
        return FailTunnelStart(response, "Unable to protect tunnel configuration");
    }
    platform::SecureClear(configuration.Text());

    const bool stored = PrepareDataDirectory() && WriteProtectedFile(TunnelConfigPath(), protectedBytes.Text(), false);
    platform::SecureClear(protectedBytes.Text());
    if (!stored) return FailTunnelStart(response, "Unable to store tunnel configuration");
    progress.configurationStored = true;

    // A status query that fails for another reason than absence leaves the engine just as unusable, and
    // without the service's own folder "\wireguard.exe" would name a program at the drive's root.
    const std::string directory = ExecutableDirectory();
    const std::string enginePath = directory + kEngineProgramFile;
    if (directory.empty() || platform::QueryPathKind(enginePath) != platform::PathKind::kRegularFile) {
        platform::DeleteFileAtPath(TunnelConfigPath());
        return FailTunnelStart(response, "WireGuard engine is unavailable");
    }

    progress.engineInstallRun = true;
    if (!RunProcessHidden(EngineInstallCommand(enginePath), kInstallTimeoutMilliseconds) || !WaitForEngineTunnel()) {
        UninstallTunnelService();
        platform::DeleteFileAtPath(TunnelConfigPath());
        return FailTunnelStart(response, "WireGuard engine failed to start");
    }

    if (request.use_stealth() && !WaitForFirstHandshake()) {
        return FailRunningStart(response, "Stealth transport could not establish a WireGuard handshake",
                                "Stealth handshake failed and the tunnel could not be stopped");
    }

    // Filters left by an earlier loss let no program but the engine connect: behind them the tunnel
    // carries nothing, so a start that cannot remove them is no success. The kill switch keeps them
    // listed, and the next stop or start tries again.
    if (!gKillSwitch.Disable() && gKillSwitch.IsEngaged()) {
        return FailRunningStart(response, kFiltersStayText, kFiltersStayText);
    }
    gTunnelState = orvelvpn::CONNECTED;
    gActiveProfileId = request.profile_id();
    WriteProtectedFile(ActiveProfilePath(), gActiveProfileId, false);
    response->set_success(true);
}

// A failure no step foresees (memory exhaustion, say) must not leave the tunnel stuck in CONNECTING:
// undo what the start had set up and fail as any other start does.
void UndoUnforeseenFailure(orvelvpn::ConnectResponse* response, const StartProgress& progress) noexcept {
    constexpr const char* kText = "Unexpected failure while starting the tunnel";
    try {
        response->Clear();
        if (progress.engineInstallRun && !StopTunnelService()) {
            // As after a failed handshake: a tunnel that still runs keeps everything that protects it.
            gTunnelState = orvelvpn::ERROR;
            response->set_success(false);
            response->set_error_message(kText);
            return;
        }
        if (progress.configurationStored) platform::DeleteFileAtPath(TunnelConfigPath());
        FailTunnelStart(response, kText);
    } catch (...) {
        gActiveProfileId.clear();
        gTunnelState = orvelvpn::ERROR;
    }
}

}  // namespace

void FailTunnelStart(orvelvpn::ConnectResponse* response, const std::string& text) {
    StopStealthRelay();
    gKillSwitch.Disable();
    gActiveProfileId.clear();
    gTunnelState = orvelvpn::ERROR;
    response->set_success(false);
    response->set_error_message(text);
}

grpc::Status DaemonControlServiceImpl::StartTunnel(grpc::ServerContextBase* context,
                                                   const orvelvpn::ConnectRequest* request,
                                                   orvelvpn::ConnectResponse* response) {
    if (!ValidateIpcCredentials(context)) return InvalidIpcCredentials();
    std::lock_guard lock(gTunnelMutex);

    if (const char* refusal = EarlyRefusal(*request)) {
        response->set_success(false);
        response->set_error_message(refusal);
        return grpc::Status::OK;
    }

    gTunnelState = orvelvpn::CONNECTING;
    StartProgress progress;
    try {
        gActiveProfileId.clear();
        gKillSwitch.OpenSession();
        BringTunnelUp(*request, response, progress);
    } catch (...) {
        UndoUnforeseenFailure(response, progress);
    }
    return grpc::Status::OK;
}
