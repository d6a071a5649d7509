// wireguard.exe for Windows: a test double of the WireGuard for Windows engine, run by the service
// under Wine through the real calls. It obeys
//   wireguard.exe /installtunnelservice <protected configuration path>
//   wireguard.exe /uninstalltunnelservice <tunnel name>
// and is the tunnel service itself (/tunnelservice, started by the service manager): it decrypts the
// configuration with CryptUnprotectData, reports running and serves the configuration pipe
// \\.\pipe\WireGuard\<tunnel> with fixed counters and a handshake at its start.
// Beside itself it leaves "calls" (one line per command, its arguments separated by tabs).

#include <windows.h>

#include <dpapi.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr unsigned long long kReceivedBytes = 4242;
constexpr unsigned long long kSentBytes = 1717;

std::string OwnPath() {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string BesideSelf(const char* name) {
    const std::string self = OwnPath();
    return self.substr(0, self.find_last_of('\\') + 1) + name;
}

void RecordCall(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += '\t';
        line += argv[i];
    }
    if (FILE* calls = std::fopen(BesideSelf("calls").c_str(), "ab")) {
        std::fprintf(calls, "%s\n", line.c_str());
        std::fclose(calls);
    }
}

std::string TunnelOfConfiguration(const std::string& path) {
    const std::string file = path.substr(path.find_last_of("\\/") + 1);
    return file.substr(0, file.find('.'));
}

std::string ServiceNameOf(const std::string& tunnel) { return "WireGuardTunnel$" + tunnel; }

// The protected configuration opened as the engine opens it: the whole file through DPAPI.
bool CanUnprotect(const std::string& path) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> blob(::GetFileSize(file, nullptr));
    DWORD read = 0;
    const bool complete = ::ReadFile(file, blob.data(), static_cast<DWORD>(blob.size()), &read, nullptr) &&
                          read == blob.size() && !blob.empty();
    ::CloseHandle(file);
    if (!complete) return false;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return false;
    const bool found =
        std::string(reinterpret_cast<char*>(out.pbData), out.cbData).find("[Interface]") != std::string::npos;
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return found;
}

int InstallTunnelService(const std::string& configurationPath) {
    if (!CanUnprotect(configurationPath)) return 1;
    const std::string name = ServiceNameOf(TunnelOfConfiguration(configurationPath));
    std::string binary = "\"";
    binary.append(OwnPath()).append("\" /tunnelservice \"").append(configurationPath).append("\"");
    const SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return 1;
    SC_HANDLE service = ::CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const bool started = service && ::StartServiceA(service, 0, nullptr);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return started ? 0 : 1;
}

int UninstallTunnelService(const std::string& tunnel) {
    const SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return 1;
    const SC_HANDLE service = ::OpenServiceA(manager, ServiceNameOf(tunnel).c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        ::CloseServiceHandle(manager);
        return 1;
    }
    SERVICE_STATUS status{};
    ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int poll = 0; poll < 100 && ::QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED;
         ++poll) {
        ::Sleep(50);
    }
    ::DeleteService(service);
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    return 0;
}

// The tunnel service of this process.
std::string gConfigurationPath;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
HANDLE gStopRequested = nullptr;
long long gStartedSeconds = 0;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
    gStatus.dwCurrentState = state;
    gStatus.dwWin32ExitCode = exitCode;
    ::SetServiceStatus(gStatusHandle, &gStatus);
}

void WINAPI ControlHandler(DWORD control) {
    if (control != SERVICE_CONTROL_STOP || gStatus.dwCurrentState != SERVICE_RUNNING) return;
    Report(SERVICE_STOP_PENDING);
    ::SetEvent(gStopRequested);
}

// Answers "get=1" on every connection, one client after the other, until the process ends.
DWORD WINAPI ServePipe(void* pipeName) {
    const char* name = static_cast<const char*>(pipeName);
    for (;;) {
        const HANDLE pipe =
            ::CreateNamedPipeA(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                               PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return 1;
        if (::ConnectNamedPipe(pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
            std::string request;
            char buffer[256];
            DWORD got = 0;
            while (request.find("\n\n") == std::string::npos &&
                   ::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
                request.append(buffer, got);
            }
            if (request.rfind("get=1\n\n", 0) == 0) {
                const std::string answer =
                    "protocol_version=1\npublic_key=00\nrx_bytes=" + std::to_string(kReceivedBytes) +
                    "\ntx_bytes=" + std::to_string(kSentBytes) +
                    "\nlast_handshake_time_sec=" + std::to_string(gStartedSeconds) +
                    "\nlast_handshake_time_nsec=0\nerrno=0\n\n";
                DWORD sent = 0;
                ::WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &sent, nullptr);
                ::FlushFileBuffers(pipe);
            }
            ::DisconnectNamedPipe(pipe);
        }
        ::CloseHandle(pipe);
    }
}

std::string gPipeName;

void WINAPI TunnelServiceMain(DWORD, char**) {
    const std::string tunnel = TunnelOfConfiguration(gConfigurationPath);
    gStatusHandle = ::RegisterServiceCtrlHandlerA(ServiceNameOf(tunnel).c_str(), ControlHandler);
    if (!gStatusHandle) return;
    Report(SERVICE_START_PENDING);
    gStopRequested = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!CanUnprotect(gConfigurationPath)) {
        Report(SERVICE_STOPPED, ERROR_INVALID_DATA);
        return;
    }
    gStartedSeconds = static_cast<long long>(std::time(nullptr));
    gPipeName = "\\\\.\\pipe\\WireGuard\\" + tunnel;
    const HANDLE server = ::CreateThread(nullptr, 0, ServePipe, const_cast<char*>(gPipeName.c_str()), 0, nullptr);
    if (!server) {
        Report(SERVICE_STOPPED, ::GetLastError());
        return;
    }
    ::CloseHandle(server);
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(gStopRequested, INFINITE);
    Report(SERVICE_STOPPED);
}

int RunTunnelService(const std::string& configurationPath) {
    gConfigurationPath = configurationPath;
    std::string name = ServiceNameOf(TunnelOfConfiguration(configurationPath));
    SERVICE_TABLE_ENTRYA table[] = {{name.data(), TunnelServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherA(table) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    RecordCall(argc, argv);
    if (argc != 3) return 2;
    const std::string command = argv[1];
    if (command == "/installtunnelservice") return InstallTunnelService(argv[2]);
    if (command == "/uninstalltunnelservice") return UninstallTunnelService(argv[2]);
    if (command == "/tunnelservice") return RunTunnelService(argv[2]);
    return 2;
}
