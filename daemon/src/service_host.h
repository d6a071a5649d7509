#pragma once
// Hosting OrvelVPNDaemon as a Windows service: the service entry, its control handler, the worker
// that waits for the stop request, and the thread that serves the control endpoint.

#include <cstdint>
#include <mutex>

#include "platform/process.h"
#include "platform/service_control.h"

inline constexpr const char* kServiceName = "OrvelVPNDaemon";

// Own process, accepts STOP only; check point and wait hint stay 0. Changed and reported under
// gServiceStatusMutex: the control handler runs on the dispatcher's thread while ServiceMain runs on
// its own.
extern platform::ServiceStatus gServiceStatus;
extern std::mutex gServiceStatusMutex;
extern platform::ServiceStatusHandle gServiceStatusHandle;
// Manual-reset, signalled by the control handler, waited on by the worker.
extern platform::KernelHandle gStopEvent;

// The entry the dispatcher runs; its arguments are not used.
void ServiceMain(std::uint32_t argumentCount, char** arguments);

// STOP while running: report stop-pending and signal gStopEvent. Anything else changes nothing.
void ServiceControlHandler(std::uint32_t control);

// Starts the endpoint's thread, waits for the stop request, uninstalls the engine's tunnel service.
std::uint32_t ServiceWorker(void* parameter);

// Serves the control endpoint; a failure to start it ends the process at once (exit code 1).
void IpcServerThread() noexcept;
