#pragma once
// Test support for the shared pipe tests under Windows: a pipe server is one instance of a byte-mode
// named pipe.

#include <windows.h>

#include <string>
#include <string_view>

#include "test_machine.h"

class PipeServer {
public:
    explicit PipeServer(const char* pipeName)
        : pipe_(::CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr)) {}
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer() { Close(); }

    bool Listening() const { return pipe_ != INVALID_HANDLE_VALUE; }
    void Accept() {}  // a client that opened the pipe is connected already
    void Send(std::string_view text) {
        DWORD written = 0;
        ::WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    std::string Receive() {
        char buffer[64];
        DWORD read = 0;
        return ::ReadFile(pipe_, buffer, sizeof buffer, &read, nullptr) ? std::string(buffer, read) : std::string();
    }
    void Close() {
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE pipe_;
};
