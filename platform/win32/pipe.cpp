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

}  // namespace

FileHandle OpenPipeClient(const std::string& path) {
    if (detail::FailIfInjected("CreateFileA")) return FileHandle();
    // The pipe's name is open to anyone who creates it first: allow the server to identify the service
    // account, never to impersonate it.
    HANDLE pipe = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    return pipe == INVALID_HANDLE_VALUE ? FileHandle() : FileHandle(reinterpret_cast<std::intptr_t>(pipe));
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
    if (::WaitForSingleObject(operation.native.hEvent, milliseconds) == WAIT_TIMEOUT) {
        ::CancelIoEx(Native(pipe), &operation.native);
        if (Transferred(Native(pipe), operation, written)) return true;
        ::SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return Transferred(Native(pipe), operation, written);
}

bool ReadPipe(FileHandle& pipe, void* buffer, std::uint32_t capacity, std::uint32_t& read,
              std::uint32_t milliseconds) {
    read = 0;
    if (detail::FailIfInjected("ReadFile")) return false;
    Overlapped operation;
    if (operation.native.hEvent == nullptr) return false;
    if (!::ReadFile(Native(pipe), buffer, capacity, nullptr, &operation.native) &&
        ::GetLastError() != ERROR_IO_PENDING && ::GetLastError() != ERROR_MORE_DATA) {
        return false;
    }
    if (::WaitForSingleObject(operation.native.hEvent, milliseconds) == WAIT_TIMEOUT) {
        ::CancelIoEx(Native(pipe), &operation.native);
        // The read may have completed just before the cancel: then its bytes count.
        if (Transferred(Native(pipe), operation, read)) return true;
        ::SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return Transferred(Native(pipe), operation, read);
}

}  // namespace platform
