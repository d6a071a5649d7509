#pragma once
// The Service Control Manager: opening, querying, stopping and deleting a service, and hosting the
// running program as a service (dispatcher, control handler, status reports).
// Service names are narrow text; the numbers below are the documented Win32 values.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win32_error.h"
#include "platform/unique_handle.h"

namespace platform {

// An SC_HANDLE (the manager or a service), closed on destruction.
struct ServiceHandleTraits {
    using NativeType = std::intptr_t;
    static constexpr NativeType kInvalid = 0;
    static constexpr bool kNothingOpen = false;
    // CloseServiceHandle; false when the close failed.
    static bool Release(NativeType native);
};
using ServiceHandle = UniqueHandle<ServiceHandleTraits>;

// Access rights.
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceDelete = 0x00010000;  // DELETE

// Service types, states, accepted controls and control codes.
inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServicePaused = 7;
inline constexpr std::uint32_t kServiceAcceptStop = 0x1;
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;

// SERVICE_STATUS, field by field.
struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// SERVICE_STATUS_PROCESS: the status and the process that hosts the service (0 when none runs).
struct ServiceStatusProcess {
    ServiceStatus status;
    std::uint32_t processId = 0;
};

// OpenSCManagerA(nullptr, nullptr, access): the manager of the local machine.
ServiceHandle OpenServiceManager(std::uint32_t access);

// OpenServiceA(manager, name, access); ERROR_SERVICE_DOES_NOT_EXIST for a missing service.
ServiceHandle OpenServiceWithAccess(const ServiceHandle& manager, const std::string& name, std::uint32_t access);

// QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, ...).
std::optional<ServiceStatusProcess> QueryServiceStatusProcess(const ServiceHandle& service);

// ControlService(service, control, &status): the status the service reported in answer.
std::optional<ServiceStatus> SendServiceControl(const ServiceHandle& service, std::uint32_t control);

// DeleteService(service): marks the service for deletion; it goes once it has stopped.
bool MarkServiceForDeletion(const ServiceHandle& service);

// --- Hosting the running program as a service.

// The entry the dispatcher calls on a thread of its own, and the control handler it calls on the
// dispatcher's thread.
using ServiceMainFunction = void (*)(std::uint32_t argumentCount, char** arguments);
using ServiceControlHandlerFunction = void (*)(std::uint32_t control);

// SERVICE_STATUS_HANDLE: not closed.
using ServiceStatusHandle = std::intptr_t;

// StartServiceCtrlDispatcherA with the one entry {name, serviceMain} and the terminating null entry.
// Blocks until the service has stopped. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) when the
// program was not started as a service.
bool RunServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain);

// RegisterServiceCtrlHandlerA(name, handler); 0 on failure.
ServiceStatusHandle RegisterServiceControlHandler(const std::string& serviceName,
                                                  ServiceControlHandlerFunction handler);

// SetServiceStatus(handle, &status).
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
