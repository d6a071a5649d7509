#include "stealth_transport.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "path_text.h"
#include "platform/files.h"
#include "platform/secure_memory.h"
#include "platform/sockets.h"
#include "relay_command_line.h"
#include "wss_url.h"

namespace {

constexpr std::wstring_view kRelayProgram = L"wstunnel.exe";
constexpr std::size_t kMaxPathPrefixBytes = 64;
constexpr std::size_t kMinAddressLength = 16;  // sizeof(SOCKADDR_IN)
constexpr std::uint8_t kHostPrefixLength = 32;
constexpr int kReadinessAttempts = 50;
constexpr auto kReadinessPause = std::chrono::milliseconds(100);
constexpr std::uint32_t kTerminationWaitMs = 5000;
constexpr std::uint32_t kExitCodeNotInJob = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kExitCodeNotResumed = 1067;  // ERROR_PROCESS_ABORTED

bool IsValidPathPrefix(std::string_view prefix) {
    return !prefix.empty() && prefix.size() <= kMaxPathPrefixBytes &&
           std::all_of(prefix.begin(), prefix.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

std::wstring JoinPath(const std::wstring& directory, std::wstring_view name) {
    std::wstring path = directory;
    if (!path.empty() && !IsSeparator(path.back())) path += L'\\';
    path += name;
    return path;
}

// The sockets library, started for one use and stopped again.
class SocketsLibrary {
public:
    SocketsLibrary() : started_(platform::StartSockets() == 0) {}
    SocketsLibrary(const SocketsLibrary&) = delete;
    SocketsLibrary& operator=(const SocketsLibrary&) = delete;
    ~SocketsLibrary() {
        if (started_) platform::CleanupSockets();
    }
    bool Started() const { return started_; }

private:
    bool started_;
};

// The relay server's IPv4 address (port 0), by the URL's host and port.
std::optional<platform::Ipv4SocketAddress> ResolveServer(const WssEndpoint& endpoint) {
    SocketsLibrary sockets;
    if (!sockets.Started()) return std::nullopt;
    auto answer = platform::ResolveIpv4Tcp(endpoint.host, std::to_string(endpoint.port));
    if (!answer || answer->addressLength < kMinAddressLength) return std::nullopt;
    answer->address.port = 0;
    return answer->address;
}

// A port of 127.0.0.1 that was free a moment ago, or -1.
std::int32_t ChooseLocalPort() {
    SocketsLibrary sockets;
    if (!sockets.Started()) return -1;
    platform::Socket socket = platform::OpenUdpSocket();
    if (!socket.IsValid() || platform::BindToLoopback(socket, 0) != 0) return -1;
    const auto port = platform::LocalPort(socket);
    return port ? *port : -1;
}

// Another socket holds the port: the relay listens.
bool IsPortHeld(std::int32_t port) {
    SocketsLibrary sockets;
    if (!sockets.Started()) return false;
    platform::Socket socket = platform::OpenUdpSocket();
    return socket.IsValid() && platform::BindToLoopback(socket, static_cast<std::uint16_t>(port)) ==
                                   static_cast<int>(platform::kWsaErrorAddressInUse);
}

}  // namespace

StealthTransport::StealthTransport() : job(platform::CreateUnnamedJob()) {
    if (job && !platform::SetKillOnJobClose(job)) job.Close();
}

StealthTransport::~StealthTransport() {
    Stop();
    job.Close();
}

int StealthTransport::Start(const std::string& relayUrl, std::uint32_t wireguardPort, const std::string& pathPrefix) {
    Stop();

    WssEndpoint endpoint;
    if (!ParseWssUrl(relayUrl, endpoint) || wireguardPort < 1 || wireguardPort > 65535 ||
        !IsValidPathPrefix(pathPrefix)) {
        return -1;
    }

    // Without its own folder the service would run whatever "wstunnel.exe" the current folder holds.
    // A status query that fails is no evidence of the program either.
    const std::wstring directory = ExecutableDirectoryW();
    const std::wstring program = JoinPath(directory, kRelayProgram);
    if (directory.empty() || platform::QueryPathKindW(program) != platform::PathKind::kRegularFile) {
        std::cerr << "[Stealth] wstunnel engine is unavailable" << std::endl;
        return -1;
    }

    const auto server = ResolveServer(endpoint);
    if (!server || !PinRouteTo(*server)) {
        std::cerr << "[Stealth] unable to pin transport route" << std::endl;
        UnpinRoutes();
        return -1;
    }

    localPort = ChooseLocalPort();
    const auto serverAddress = platform::FormatIpv4Address(server->address);
    if (localPort <= 0 || !serverAddress) {
        Stop();
        return -1;
    }

    std::wstring commandLine = BuildRelayCommandLine(
        {program, localPort, wireguardPort, pathPrefix, endpoint.host, *serverAddress, endpoint.port});
    auto created = platform::CreateProcessHiddenSuspended(program, commandLine, directory);
    platform::SecureClear(commandLine);
    if (!created) {
        Stop();
        return -1;
    }

    const bool inJob = job && platform::AssignProcessToJob(job, created->process);
    if (!inJob || !platform::ResumeProcessThread(created->thread)) {
        platform::TerminateProcessWithCode(created->process, inJob ? kExitCodeNotResumed : kExitCodeNotInJob);
        created->thread.Close();
        created->process.Close();
        Stop();
        return -1;
    }
    created->thread.Close();
    process = std::move(created->process);
    return WaitUntilListening();
}

int StealthTransport::WaitUntilListening() {
    for (int attempt = 0; attempt < kReadinessAttempts && IsRunning(); ++attempt) {
        if (IsPortHeld(localPort)) {
            std::cout << "[Stealth] TLS/WebSocket relay ready" << std::endl;
            return localPort;
        }
        std::this_thread::sleep_for(kReadinessPause);
    }
    std::cerr << "[Stealth] local UDP relay failed to start" << std::endl;
    Stop();
    return -1;
}

bool StealthTransport::PinRouteTo(const platform::Ipv4SocketAddress& server) {
    platform::RouteRow best;
    if (platform::FindBestRoute(server, best) != platform::kErrorSuccess) return false;

    platform::RouteRow row;
    platform::InitializeRouteRow(row);
    row.interfaceLuid = best.interfaceLuid;
    row.interfaceIndex = best.interfaceIndex;
    row.destinationPrefix = {server, kHostPrefixLength};
    row.nextHop = best.nextHop;
    row.sitePrefixLength = kHostPrefixLength;
    row.validLifetime = platform::kInfiniteLifetime;
    row.preferredLifetime = platform::kInfiniteLifetime;
    row.metric = 0;
    row.protocol = platform::kRouteProtocolNetMgmt;

    const platform::Win32Error status = platform::AddRoute(row);
    if (status == platform::kErrorSuccess) {
        pinnedRoutes.push_back(row);
        return true;
    }
    // A route that was there before is not ours to delete.
    return status == platform::kErrorObjectAlreadyExists;
}

void StealthTransport::Stop() {
    if (process) {
        if (platform::WaitForProcess(process, 0) == platform::WaitResult::kTimeout) {
            platform::TerminateProcessWithCode(process, 0);
            platform::WaitForProcess(process, kTerminationWaitMs);
        }
        process.Close();
    }
    UnpinRoutes();
    localPort = 0;
}

bool StealthTransport::IsRunning() const {
    return process && platform::WaitForProcess(process, 0) == platform::WaitResult::kTimeout;
}

void StealthTransport::UnpinRoutes() {
    for (auto row = pinnedRoutes.rbegin(); row != pinnedRoutes.rend(); ++row) platform::DeleteRoute(*row);
    pinnedRoutes.clear();
}
