// The service manager stand-in, as a client of it sees it: handles with access rights, status
// queries, the stop control and deletion, against the records of service_records.h.

#include "platform/service_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "errno_mapping.h"
#include "kernel_objects.h"
#include "service_records.h"

namespace platform {
namespace {

// How long the manager gives a service's handler to answer a control, as Windows does.
constexpr int kControlAnswerMilliseconds = 30'000;

struct ManagerObject : host::KernelObject {};

struct ServiceObject : host::KernelObject {
    ServiceObject(std::filesystem::path f, std::uint32_t a) : folder(std::move(f)), access(a) {}
    std::filesystem::path folder;
    std::uint32_t access;
};

std::shared_ptr<ServiceObject> ServiceWithAccess(const ServiceHandle& handle, std::uint32_t access) {
    auto service = host::LookUpHandleAs<ServiceObject>(handle.Native());
    if (service && (service->access & access) != access) {
        detail::SetLastErrorValue(kErrorAccessDenied);
        return nullptr;
    }
    return service;
}

// Hands the control code to the service's process and waits until its handler has returned.
bool DeliverControl(const std::filesystem::path& folder, std::uint32_t control) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "control").string();
    if (path.size() >= sizeof address.sun_path) {
        detail::SetLastErrorValue(kErrorInvalidName);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    bool delivered = false;
    char answer = 0;
    pollfd watched{fd, POLLIN, 0};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, &control, sizeof control, MSG_NOSIGNAL) != sizeof control) {
        detail::SetLastErrorValue(kErrorServiceNotActive);
    } else if (::poll(&watched, 1, kControlAnswerMilliseconds) != 1) {
        detail::SetLastErrorValue(kErrorServiceRequestTimeout);
    } else if (::recv(fd, &answer, 1, 0) != 1) {
        detail::SetLastErrorValue(kErrorServiceNotActive);  // the process ended meanwhile
    } else {
        delivered = true;
    }
    ::close(fd);
    return delivered;
}

}  // namespace

bool ServiceHandleTraits::Release(NativeType native) { return host::RemoveHandle(native); }

ServiceHandle OpenServiceManager(std::uint32_t access) {
    (void)access;  // the stand-in's manager grants what it is asked for
    if (detail::FailIfInjected("OpenSCManagerA")) return ServiceHandle();
    return ServiceHandle(host::InsertHandle(std::make_shared<ManagerObject>()));
}

ServiceHandle OpenServiceWithAccess(const ServiceHandle& manager, const std::string& name, std::uint32_t access) {
    if (detail::FailIfInjected("OpenServiceA")) return ServiceHandle();
    if (!host::LookUpHandleAs<ManagerObject>(manager.Native())) return ServiceHandle();
    auto folder = host::ServiceFolder(name);
    if (!folder) return ServiceHandle();
    if (host::RemoveIfDeletedAndStopped(*folder) || !host::ServiceExists(*folder)) {
        detail::SetLastErrorValue(kErrorServiceDoesNotExist);
        return ServiceHandle();
    }
    return ServiceHandle(host::InsertHandle(std::make_shared<ServiceObject>(std::move(*folder), access)));
}

std::optional<ServiceStatusProcess> QueryServiceStatusProcess(const ServiceHandle& service) {
    if (detail::FailIfInjected("QueryServiceStatusEx")) return std::nullopt;
    auto object = ServiceWithAccess(service, kServiceQueryStatus);
    if (!object) return std::nullopt;
    return host::ReadServiceStatus(object->folder);
}

std::optional<ServiceStatus> SendServiceControl(const ServiceHandle& service, std::uint32_t control) {
    if (detail::FailIfInjected("ControlService")) return std::nullopt;
    auto object = ServiceWithAccess(service, control == kServiceControlStop ? kServiceStop : 0);
    if (!object) return std::nullopt;
    const ServiceStatus before = host::ReadServiceStatus(object->folder).status;
    if (before.currentState == kServiceStopped) {
        detail::SetLastErrorValue(kErrorServiceNotActive);
        return std::nullopt;
    }
    if (control == kServiceControlInterrogate) return before;
    if (control != kServiceControlStop || (before.controlsAccepted & kServiceAcceptStop) == 0 ||
        (before.currentState != kServiceRunning && before.currentState != kServicePaused)) {
        detail::SetLastErrorValue(kErrorServiceCannotAcceptControl);
        return std::nullopt;
    }
    if (!DeliverControl(object->folder, control)) return std::nullopt;
    return host::ReadServiceStatus(object->folder).status;
}

bool MarkServiceForDeletion(const ServiceHandle& service) {
    if (detail::FailIfInjected("DeleteService")) return false;
    auto object = ServiceWithAccess(service, kServiceDelete);
    if (!object) return false;
    if (!host::ServiceExists(object->folder) || host::IsMarkedForDeletion(object->folder)) {
        detail::SetLastErrorValue(kErrorServiceMarkedForDelete);
        return false;
    }
    const int fd = ::open((object->folder / "deleted").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        host::SetLastErrorFromErrno();
        return false;
    }
    ::close(fd);
    host::RemoveIfDeletedAndStopped(object->folder);
    return true;
}

}  // namespace platform
