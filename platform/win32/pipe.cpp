#include <windows.h>

#include "backend_hooks.h"
#include "platform/pipe.h"

namespace platform {
namespace {

HANDLE Native(const FileHandle& file) { return reinterpret_cast<HANDLE>(file.Native()); }

// One overlapped operation with its own event, closed when it goes out of scope.
struct Overlapped {
    Overlapped() { native.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (native.hEvent != nullptr) ::CloseHandle(native.hEvent);
    }
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;
    OVERLAPPED native{};
};

// A message longer than the buffer still hands over what fits: that is data, not a failure.
bool Transferred(HANDLE pipe, Overlapped& operation, std::uint32_t& done) {
    DWORD transferred = 0;
    const BOOL ok = ::GetOverlappedResult(pipe, &operation.native, &transferred, TRUE);
    done = transferred;
    return ok != FALSE || ::GetLastError() == ERROR_MORE_DATA;
}

// Waits for the operation within the time. On anything but its completion (the time is up, or the
// wait itself failed) it is cancelled before its result is collected: collecting waits for the
// operation to end, and only a cancelled one is sure to end at once.
bool Finish(HANDLE pipe, Overlapped& operation, std::uint32_t milliseconds, std::uint32_t& done) {
    const DWORD waited = detail::FailIfInjected("WaitForSingleObject")
                             ? WAIT_FAILED
                             : ::WaitForSingleObject(operation.native.hEvent, milliseconds);
    if (waited == WAIT_OBJECT_0) return Transferred(pipe, operation, done);
    const DWORD reason = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : ::GetLastError();
    ::CancelIoEx(pipe, &operation.native);
    // The operation may have completed just before the cancel: then its bytes count.
    if (Transferred(pipe, operation, done)) return true;
    ::SetLastError(reason);
    return false;
}

}  // namespace

FileHandle OpenPipeClient(const std::string& path) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    // The pipe's name is open to anyone who creates it first: allow the server to identify the service
    // account, never to impersonate it.
    HANDLE pipe = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return pipe == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(reinterpret_cast<std::intptr_t>(pipe));
}

std::optional<std::uint32_t> GetPipeServerProcessId(const FileHandle& pipe) {
    if (detail::FailIfInjected("GetNamedPipeServerProcessId")) return std::nullopt;
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(Native(pipe), &server)) return std::nullopt;
    return static_cast<std::uint32_t>(server);
}

bool WritePipe(FileHandle& pipe, const void* data, std::uint32_t size, std::uint32_t& written,
               std::uint32_t milliseconds) {
    written = 0;
    if (detail::FailIfInjected("WriteFile")) return false;
    const DWORD allowed = detail::FailIfInjected("WriteFile.short") ? size / 2 : size;
    Overlapped operation;
    if (operation.native.hEvent == nullptr) return false;
    if (!::WriteFile(Native(pipe), data, allowed, nullptr, &operation.native) && ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    return Finish(Native(pipe), operation, milliseconds, written);
}

bool ReadPipe(FileHandle& pipe, void* buffer, std::uint32_t capacity, std::uint32_t& read, std::uint32_t milliseconds) {
    read = 0;
    if (detail::FailIfInjected("ReadFile")) return false;
    Overlapped operation;
    if (operation.native.hEvent == nullptr) return false;
    if (!::ReadFile(Native(pipe), buffer, capacity, nullptr, &operation.native) &&
        ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
        return false;
    }
    return Finish(Native(pipe), operation, milliseconds, read);
}

}  // namespace platform
