#include "engine_commands.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "engine_switches.h"
#include "platform/data_protection.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/host/service_manager.h"
#include "platform/secure_memory.h"
#include "platform/service_control.h"
#include "tunnel_service.h"

namespace engine_double {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kStopPolls = 100;  // about 5 s for the tunnel service to leave the running state

[[noreturn]] void HangForEver() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::optional<platform::ServiceStatusProcess> Query(const platform::ServiceHandle& service) {
    return platform::QueryServiceStatusProcess(service);
}

// A service left behind by an earlier run that is no longer running goes before a new install.
bool RemoveStoppedLeftover(const std::string& serviceName) {
    const platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    platform::ServiceHandle service =
        platform::OpenServiceWithAccess(manager, serviceName, platform::kServiceQueryStatus | platform::kServiceDelete);
    if (!service) return true;
    const auto status = Query(service);
    if (!status || status->status.currentState != platform::kServiceStopped) return false;
    platform::MarkServiceForDeletion(service);
    return true;
}

}  // namespace

int InstallTunnelService(const std::string& configurationPath) {
    if (auto code = SwitchNumber("install-exit-code")) return static_cast<int>(*code);
    if (SwitchIsSet("install-hang")) HangForEver();
    if (auto delay = SwitchNumber("install-delay-ms")) std::this_thread::sleep_for(std::chrono::milliseconds(*delay));

    auto protectedConfiguration = platform::ReadWholeFile(configurationPath);
    auto configuration = protectedConfiguration ? platform::UnprotectData(*protectedConfiguration) : std::nullopt;
    if (!configuration) {
        std::cerr << "cannot read the protected configuration " << configurationPath << std::endl;
        return 1;
    }
    RecordInstalledConfiguration(*configuration);
    platform::SecureClear(*configuration);

    const std::string serviceName = TunnelServiceName(TunnelNameOfConfiguration(configurationPath));
    const std::string self = platform::GetOwnModuleFileName(32'768).path;
    const std::string commandLine = "\"" + self + "\" /tunnelservice \"" + configurationPath + "\"";
    if (!RemoveStoppedLeftover(serviceName) || !platform::host::CreateServiceEntry(serviceName, commandLine) ||
        !platform::host::StartServiceEntry(serviceName)) {
        std::cerr << "cannot install the tunnel service: " << platform::LastError() << std::endl;
        return 1;
    }
    return 0;
}

int UninstallTunnelService(const std::string& tunnel) {
    if (SwitchIsSet("uninstall-hang")) HangForEver();
    if (SwitchIsSet("uninstall-ignore")) return 0;
    if (auto delay = SwitchNumber("uninstall-delay-ms")) std::this_thread::sleep_for(std::chrono::milliseconds(*delay));

    const platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    const platform::ServiceHandle service = platform::OpenServiceWithAccess(
        manager, TunnelServiceName(tunnel),
        platform::kServiceStop | platform::kServiceQueryStatus | platform::kServiceDelete);
    if (!service) {
        std::cerr << "no tunnel service for " << tunnel << std::endl;
        return 1;
    }
    platform::SendServiceControl(service, platform::kServiceControlStop);
    for (int poll = 0; poll < kStopPolls; ++poll) {
        const auto status = Query(service);
        if (!status || status->status.currentState != platform::kServiceRunning) break;
        std::this_thread::sleep_for(kPollInterval);
    }
    platform::MarkServiceForDeletion(service);
    return 0;
}

}  // namespace engine_double
