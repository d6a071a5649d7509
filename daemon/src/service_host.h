#pragma once
// Hosting OrvelVPNDaemon as a Windows service: the service entry, its control handler, and the worker
// that waits for the stop request. What the service serves is handed in, so the host knows nothing of
// the control endpoint.

#include <cstdint>
#include <mutex>

#include "platform/process.h"
#include "platform/service_control.h"

inline constexpr const char* kServiceName = "OrvelVPNDaemon";

// The two steps the worker runs around the stop request.
struct ServiceSteps {
    // Serves until the process ends, on a thread of its own; a failure to start ends the process.
    void (*serve)() noexcept = nullptr;
    // Keeps every handler out of the tunnel objects from its return until the process ends.
    void (*quiesce)() = nullptr;
};

// Own process, accepts STOP only; check point and wait hint stay 0. Changed and reported under
// gServiceStatusMutex: the control handler runs on the dispatcher's thread while ServiceMain runs on
// its own.
extern platform::ServiceStatus gServiceStatus;
extern std::mutex gServiceStatusMutex;
extern platform::ServiceStatusHandle gServiceStatusHandle;
// Manual-reset, signalled by the control handler, waited on by the worker.
extern platform::KernelHandle gStopEvent;

// Runs the dispatcher with ServiceMain, whose worker then runs `steps`. Blocks until the service has
// stopped; false with the dispatcher's error as the last error when the program is not a started
// service.
bool RunAsService(const ServiceSteps& steps);

// The entry the dispatcher runs; its arguments are not used.
void ServiceMain(std::uint32_t argumentCount, char** arguments);

// STOP while running: report stop-pending and signal gStopEvent. Anything else changes nothing.
void ServiceControlHandler(std::uint32_t control);

// Starts `serve` (the ServiceSteps `parameter` points to) on its own thread, waits for the stop
// request, uninstalls the engine's tunnel service, runs `quiesce`, and then uninstalls the engine's
// tunnel service once more should a start in flight during the stop have installed it again.
std::uint32_t ServiceWorker(void* parameter);
