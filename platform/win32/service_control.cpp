#include <windows.h>

#include <utility>

#include "backend_hooks.h"
#include "platform/service_control.h"

namespace platform {
namespace {

SC_HANDLE Native(const ServiceHandle& handle) { return reinterpret_cast<SC_HANDLE>(handle.Native()); }

ServiceHandle Wrap(SC_HANDLE handle) { return ServiceHandle(reinterpret_cast<std::intptr_t>(handle)); }

ServiceStatus FromNative(const SERVICE_STATUS& native) {
    return ServiceStatus{native.dwServiceType,
                         native.dwCurrentState,
                         native.dwControlsAccepted,
                         native.dwWin32ExitCode,
                         native.dwServiceSpecificExitCode,
                         native.dwCheckPoint,
                         native.dwWaitHint};
}

// The dispatcher hands the service one entry and one handler: kept here for the WINAPI trampolines.
ServiceMainFunction gServiceMain = nullptr;
ServiceControlHandlerFunction gControlHandler = nullptr;

void WINAPI ServiceMainTrampoline(DWORD argumentCount, LPSTR* arguments) { gServiceMain(argumentCount, arguments); }

void WINAPI ControlHandlerTrampoline(DWORD control) { gControlHandler(control); }

}  // namespace

bool ServiceHandleTraits::Release(NativeType native) {
    return ::CloseServiceHandle(reinterpret_cast<SC_HANDLE>(native)) != FALSE;
}

ServiceHandle OpenServiceManager(std::uint32_t access) {
    if (detail::FailIfInjected("OpenSCManagerA")) return ServiceHandle();
    return Wrap(::OpenSCManagerA(nullptr, nullptr, access));
}

ServiceHandle OpenServiceWithAccess(const ServiceHandle& manager, const std::string& name, std::uint32_t access) {
    if (detail::FailIfInjected("OpenServiceA")) return ServiceHandle();
    return Wrap(::OpenServiceA(Native(manager), name.c_str(), access));
}

std::optional<ServiceStatusProcess> QueryServiceStatusProcess(const ServiceHandle& service) {
    if (detail::FailIfInjected("QueryServiceStatusEx")) return std::nullopt;
    SERVICE_STATUS_PROCESS native{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(Native(service), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&native),
                                sizeof native, &needed)) {
        return std::nullopt;
    }
    ServiceStatusProcess result;
    result.status = ServiceStatus{native.dwServiceType,
                                  native.dwCurrentState,
                                  native.dwControlsAccepted,
                                  native.dwWin32ExitCode,
                                  native.dwServiceSpecificExitCode,
                                  native.dwCheckPoint,
                                  native.dwWaitHint};
    result.processId = native.dwProcessId;
    return result;
}

std::optional<ServiceStatus> SendServiceControl(const ServiceHandle& service, std::uint32_t control) {
    if (detail::FailIfInjected("ControlService")) return std::nullopt;
    SERVICE_STATUS native{};
    if (!::ControlService(Native(service), control, &native)) return std::nullopt;
    return FromNative(native);
}

bool MarkServiceForDeletion(const ServiceHandle& service) {
    if (detail::FailIfInjected("DeleteService")) return false;
    return ::DeleteService(Native(service)) != FALSE;
}

bool RunServiceDispatcher(const std::string& serviceName, ServiceMainFunction serviceMain) {
    if (detail::FailIfInjected("StartServiceCtrlDispatcherA")) return false;
    gServiceMain = serviceMain;
    std::string name = serviceName;
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), ServiceMainTrampoline}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherA(table) != FALSE;
}

ServiceStatusHandle RegisterServiceControlHandler(const std::string& serviceName,
                                                  ServiceControlHandlerFunction handler) {
    if (detail::FailIfInjected("RegisterServiceCtrlHandlerA")) return 0;
    gControlHandler = handler;
    return reinterpret_cast<ServiceStatusHandle>(
        ::RegisterServiceCtrlHandlerA(serviceName.c_str(), ControlHandlerTrampoline));
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
    if (detail::FailIfInjected("SetServiceStatus")) return false;
    SERVICE_STATUS native{status.serviceType,
                          status.currentState,
                          status.controlsAccepted,
                          status.win32ExitCode,
                          status.serviceSpecificExitCode,
                          status.checkPoint,
                          status.waitHint};
    return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native) != FALSE;
}

}  // namespace platform
