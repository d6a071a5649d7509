#include "service_host.h"

#include <mutex>
#include <thread>

#include "engine_control.h"
#include "platform/threads.h"

platform::ServiceStatus gServiceStatus;
std::mutex gServiceStatusMutex;
platform::ServiceStatusHandle gServiceStatusHandle = 0;
platform::KernelHandle gStopEvent;

namespace {

// Set before the dispatcher starts and only read afterwards.
ServiceSteps gServiceSteps;

void ReportState(std::uint32_t state, platform::Win32Error exitCode = platform::kErrorSuccess) {
    std::lock_guard lock(gServiceStatusMutex);
    gServiceStatus.currentState = state;
    gServiceStatus.win32ExitCode = exitCode;
    platform::ReportServiceStatus(gServiceStatusHandle, gServiceStatus);
}

}  // namespace

bool RunAsService(const ServiceSteps& steps) {
    gServiceSteps = steps;
    return platform::RunServiceDispatcher(kServiceName, ServiceMain);
}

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

    platform::KernelHandle worker = platform::CreateRunningThread(ServiceWorker, &gServiceSteps);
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

std::uint32_t ServiceWorker(void* parameter) {
    const ServiceSteps& steps = *static_cast<const ServiceSteps*>(parameter);
    std::thread(steps.serve).detach();
    platform::WaitForObject(gStopEvent, platform::kInfinite);
    StopTunnelService();
    // The RPC library's threads outlive main: from here until the process ends no handler may run
    // into the tunnel objects' destruction. A start that was in flight during the stop may have
    // installed the engine's tunnel again; it must not outlive the service.
    steps.quiesce();
    if (IsTunnelServiceRunning()) StopTunnelService();
    return 0;
}
