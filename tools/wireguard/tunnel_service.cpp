#include "tunnel_service.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "config_pipe.h"
#include "engine_switches.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/host/pipe_path.h"
#include "platform/secure_memory.h"
#include "platform/service_control.h"
#include "platform/threads.h"
#include "real_engine.h"

namespace engine_double {
namespace {

// The one service of this process, shared by its entry and its control handler.
struct Service {
    std::mutex mutex;  // the status, changed by the entry and by the control handler
    std::string name;
    std::string configurationPath;
    platform::ServiceStatusHandle statusHandle = 0;
    platform::KernelHandle stopRequested;
    platform::ServiceStatus status;
} gService;

void ReportLocked(std::uint32_t state, platform::Win32Error exitCode = platform::kErrorSuccess) {
    gService.status.currentState = state;
    gService.status.win32ExitCode = exitCode;
    platform::ReportServiceStatus(gService.statusHandle, gService.status);
}

void Report(std::uint32_t state, platform::Win32Error exitCode = platform::kErrorSuccess) {
    std::lock_guard lock(gService.mutex);
    ReportLocked(state, exitCode);
}

void ControlHandler(std::uint32_t control) {
    std::lock_guard lock(gService.mutex);
    if (control != platform::kServiceControlStop || gService.status.currentState != platform::kServiceRunning) return;
    if (SwitchIsSet("service-ignore-stop")) return;
    ReportLocked(platform::kServiceStopPending);
    platform::SignalEvent(gService.stopRequested);
}

// The tunnel vanishes: the service deletes itself and its process dies without a word.
[[noreturn]] void DropTunnel() {
    const platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    const platform::ServiceHandle service =
        platform::OpenServiceWithAccess(manager, gService.name, platform::kServiceDelete);
    platform::MarkServiceForDeletion(service);
    std::_Exit(3);
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

enum class WaitEnd { kStopControl, kDropTime, kEngineEnded };

// Until the stop control, the time the test's switch drops the tunnel at, or the real engine's end.
WaitEnd WaitForStop(const RealEngine* engine, std::optional<std::uint64_t> dropAfterMilliseconds) {
    if (!engine) {
        const auto waited = platform::WaitForObject(
            gService.stopRequested,
            dropAfterMilliseconds ? static_cast<std::uint32_t>(*dropAfterMilliseconds) : platform::kInfinite);
        return waited == platform::WaitResult::kTimeout ? WaitEnd::kDropTime : WaitEnd::kStopControl;
    }
    // A tunnel service lives as long as its engine, looked at every 200 ms.
    constexpr std::uint64_t kEngineCheckMilliseconds = 200;
    std::optional<std::uint64_t> left = dropAfterMilliseconds;
    for (;;) {
        const std::uint64_t slice = std::min(left.value_or(kEngineCheckMilliseconds), kEngineCheckMilliseconds);
        const auto waited = platform::WaitForObject(gService.stopRequested, static_cast<std::uint32_t>(slice));
        if (waited != platform::WaitResult::kTimeout) return WaitEnd::kStopControl;
        if (engine->HasEnded()) return WaitEnd::kEngineEnded;
        if (left && (*left -= slice) == 0) return WaitEnd::kDropTime;
    }
}

void ServiceMain(std::uint32_t, char**) {
    gService.statusHandle = platform::RegisterServiceControlHandler(gService.name, ControlHandler);
    if (gService.statusHandle == 0) return;
    {
        std::lock_guard lock(gService.mutex);
        gService.status.serviceType = platform::kServiceWin32OwnProcess;
        gService.status.controlsAccepted = platform::kServiceAcceptStop;
        ReportLocked(platform::kServiceStartPending);
    }
    gService.stopRequested = platform::CreateManualResetEvent();

    auto protectedConfiguration = platform::ReadWholeFile(gService.configurationPath);
    auto configuration = protectedConfiguration ? platform::UnprotectData(*protectedConfiguration) : std::nullopt;
    if (!configuration) {
        std::cerr << "cannot read the tunnel configuration " << gService.configurationPath << std::endl;
        Report(platform::kServiceStopped, platform::kErrorInvalidData);
        return;
    }
    const std::string tunnel = TunnelNameOfConfiguration(gService.configurationPath);
    std::unique_ptr<RealEngine> engine;
    if (auto routedPrefix = SwitchText("real-engine")) {
        engine = RealEngine::Start(tunnel, *configuration, Trim(*routedPrefix));
        if (!engine) {
            platform::SecureClear(*configuration);
            Report(platform::kServiceStopped, platform::kErrorGenFailure);
            return;
        }
    }
    platform::SecureClear(*configuration);

    auto socketPath = platform::host::PipeSocketPath(TunnelPipeName(tunnel));
    const auto started =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    GetAnswer answer = engine ? GetAnswer([&engine](std::string_view request) { return engine->Ask(request); })
                              : CountersAnswer(static_cast<std::uint64_t>(started.count()));
    // With the name taken, the instance a client reaches is the other process's, never this one.
    const bool nameTaken = SwitchIsSet("pipe-name-taken");
    ConfigPipeServer pipe(nameTaken ? std::filesystem::path() : socketPath.value_or(""), std::move(answer));
    if (!socketPath || (!nameTaken && !pipe.Listening())) {
        std::cerr << "cannot serve the configuration pipe" << std::endl;
        Report(platform::kServiceStopped, platform::kErrorPipeBusy);
        return;
    }
    if (SwitchIsSet("service-start-pending")) {
        platform::WaitForObject(gService.stopRequested, platform::kInfinite);  // never signalled
        return;
    }
    if (!nameTaken) pipe.Start();
    Report(platform::kServiceRunning);

    const WaitEnd end = WaitForStop(engine.get(), SwitchNumber("service-drop-after-ms"));
    if (end == WaitEnd::kDropTime) DropTunnel();
    pipe.Stop();
    engine.reset();
    if (end == WaitEnd::kEngineEnded) {
        std::cerr << "the engine ended on its own" << std::endl;
        Report(platform::kServiceStopped, platform::kErrorGenFailure);
        return;
    }
    if (SwitchIsSet("service-stop-pending")) {
        // Stuck on the way down: the process lives on, stop-pending, until someone kills it.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    Report(platform::kServiceStopped);
}

}  // namespace

std::string TunnelServiceName(const std::string& tunnel) { return "WireGuardTunnel$" + tunnel; }

std::string TunnelPipeName(const std::string& tunnel) { return "\\\\.\\pipe\\WireGuard\\" + tunnel; }

std::string TunnelNameOfConfiguration(const std::string& configurationPath) {
    const std::size_t slash = configurationPath.find_last_of("\\/");
    std::string file = configurationPath.substr(slash == std::string::npos ? 0 : slash + 1);
    return file.substr(0, file.find('.'));
}

int RunTunnelService(const std::string& configurationPath) {
    gService.configurationPath = configurationPath;
    gService.name = TunnelServiceName(TunnelNameOfConfiguration(configurationPath));
    if (!platform::RunServiceDispatcher(gService.name, ServiceMain)) {
        std::cerr << "the service dispatcher failed: " << platform::LastError() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace engine_double
