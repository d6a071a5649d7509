#include "service_host.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "engine_control.h"
#include "ipc_server.h"
#include "platform/threads.h"
#include "tunnel_state.h"

platform::ServiceStatus gServiceStatus;
std::mutex gServiceStatusMutex;
platform::ServiceStatusHandle gServiceStatusHandle = 0;
platform::KernelHandle gStopEvent;

namespace {

void ReportState(std::uint32_t state, platform::Win32Error exitCode = platform::kErrorSuccess) {
    std::lock_guard lock(gServiceStatusMutex);
    gServiceStatus.currentState = state;
    gServiceStatus.win32ExitCode = exitCode;
    platform::ReportServiceStatus(gServiceStatusHandle, gServiceStatus);
}

}  // namespace

void ServiceMain(std::uint32_t, char**) {
    gServiceStatusHandle = platform::RegisterServiceControlHandler(kServiceName, ServiceControlHandler);
    if (gServiceStatusHandle == 0) return;

    {
        std::lock_guard lock(gServiceStatusMutex);
        gServiceStatus = platform::ServiceStatus{};
        gServiceStatus.serviceType = platform::kServiceWin32OwnProcess;
        gServiceStatus.controlsAccepted = platform::kServiceAcceptStop;
    }
    ReportState(platform::kServiceStartPending);

    gStopEvent = platform::CreateManualResetEvent();
    if (!gStopEvent) {
        ReportState(platform::kServiceStopped, platform::LastError());
        return;
    }
    // Running before the endpoint exists: it comes up on its own thread right after.
    ReportState(platform::kServiceRunning);

    platform::KernelHandle worker = platform::CreateRunningThread(ServiceWorker, nullptr);
    if (!worker) {
        ReportState(platform::kServiceStopped, platform::LastError());
        gStopEvent.Close();
        return;
    }
    platform::WaitForObject(worker, platform::kInfinite);
    worker.Close();
    gStopEvent.Close();
    ReportState(platform::kServiceStopped);
}

void ServiceControlHandler(std::uint32_t control) {
    std::lock_guard lock(gServiceStatusMutex);
    if (control != platform::kServiceControlStop || gServiceStatus.currentState != platform::kServiceRunning) return;
    gServiceStatus.currentState = platform::kServiceStopPending;
    platform::ReportServiceStatus(gServiceStatusHandle, gServiceStatus);
    platform::SignalEvent(gStopEvent);
}

std::uint32_t ServiceWorker(void*) {
    std::thread(IpcServerThread).detach();
    platform::WaitForObject(gStopEvent, platform::kInfinite);
    StopTunnelService();
    // The RPC library's threads outlive main: keep every handler out of the tunnel objects from here
    // until the process ends, so none runs into their destruction. A start that was in flight during
    // the stop may have installed the engine's tunnel again; it must not outlive the service.
    std::unique_lock tunnel(gTunnelMutex);
    if (IsTunnelServiceRunning()) StopTunnelService();
    tunnel.release();
    return 0;
}

void IpcServerThread() noexcept {
    const std::string address = kIpcListenAddress;
    try {
        RunIpcServer(address);
    } catch (const std::exception& failure) {
        // The endpoint is the service's reason to be: without it the process ends at once, with the
        // reason on standard error as in the foreground mode.
        std::cerr << failure.what() << std::endl;
        std::_Exit(EXIT_FAILURE);
    }
}
