#pragma once
// The client end of a named pipe such as "\\.\pipe\WireGuard\wg0".
// The pipe is opened for overlapped I/O so that a read that gets no answer can be given up; each
// call below still waits for its own operation to finish, as synchronous I/O would.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/win32_error.h"

namespace platform {

// CreateFileA(path, GENERIC_READ | GENERIC_WRITE, no sharing, no security attributes, OPEN_EXISTING,
// FILE_FLAG_OVERLAPPED, no template). ERROR_FILE_NOT_FOUND when no server serves the pipe,
// ERROR_PIPE_BUSY when every instance is taken.
FileHandle OpenPipeClient(const std::string& path);

// GetNamedPipeServerProcessId(pipe, &id): the process that serves the instance the client is
// connected to. The pipe's name is open to whoever creates it first, so this is what tells the
// expected server from a squatter.
std::optional<std::uint32_t> GetPipeServerProcessId(const FileHandle& pipe);

// WriteFile of `size` bytes in one call; `written` is what the call reports. Given up (CancelIoEx)
// when the server takes nothing within `milliseconds`: then false with ERROR_TIMEOUT.
bool WritePipe(FileHandle& pipe, const void* data, std::uint32_t size, std::uint32_t& written,
               std::uint32_t milliseconds);

// ReadFile of up to `capacity` bytes, given up (CancelIoEx) when nothing arrives within
// `milliseconds`: then false with ERROR_TIMEOUT. False with ERROR_BROKEN_PIPE once the server has
// closed its end.
bool ReadPipe(FileHandle& pipe, void* buffer, std::uint32_t capacity, std::uint32_t& read, std::uint32_t milliseconds);

}  // namespace platform
