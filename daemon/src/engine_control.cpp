#include "engine_control.h"

#include <chrono>
#include <optional>
#include <thread>

#include "path_text.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/secure_memory.h"
#include "platform/service_control.h"
#include "protected_storage.h"
#include "tunnel_stats.h"

namespace {

constexpr std::uint32_t kWaitAfterForcedEndMilliseconds = 2'000;
constexpr std::uint32_t kStopUninstallMilliseconds = 12'000;
constexpr std::uint32_t kUninstallMilliseconds = 15'000;
constexpr int kStopPollAttempts = 20;
constexpr auto kStopPollInterval = std::chrono::milliseconds(250);

constexpr std::string_view kStatsRequest = "get=1\n\n";
constexpr std::uint32_t kStatsReadChunk = 4'096;
constexpr std::size_t kStatsAnswerLimit = 65'536;

// The program of a command line, in double quotes.
std::string QuotedProgram(std::string_view path) {
    std::string line(1, '"');
    line.append(path).append(1, '"');
    return line;
}

// Runs the engine's uninstall command. Without the service's own folder there is no engine to run:
// a bare "\wireguard.exe" would name a program at the root of the current drive.
void RunUninstallCommand(std::uint32_t timeoutMilliseconds) {
    const std::string directory = ExecutableDirectory();
    if (directory.empty()) return;
    RunProcessHidden(EngineUninstallCommand(directory + kEngineProgramFile), timeoutMilliseconds);
}

// Reads until the answer holds an empty line or the limit, the engine stops sending, or the answer's
// time is up. The engine's answer also carries the tunnel's keys: the caller zeroes the text, and
// it is reserved whole up front so that growing it leaves no copy behind.
std::string ReadStatsAnswer(platform::FileHandle& pipe) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTunnelStatsAnswerMilliseconds);
    std::string answer;
    answer.reserve(kStatsAnswerLimit + kStatsReadChunk);
    char chunk[kStatsReadChunk];
    for (;;) {
        if (answer.size() >= 2 && answer.find("\n\n") != std::string::npos) break;
        if (answer.size() >= kStatsAnswerLimit) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        std::uint32_t got = 0;
        if (!platform::ReadPipe(pipe, chunk, sizeof chunk, got, static_cast<std::uint32_t>(left)) || got == 0) break;
        answer.append(chunk, got);
    }
    platform::SecureZero(chunk, sizeof chunk);
    return answer;
}

// The engine's tunnel service as the service manager reports it; none when it cannot be asked.
std::optional<platform::ServiceStatusProcess> QueryEngineTunnelService() {
    const platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    if (!manager) return std::nullopt;
    const platform::ServiceHandle service =
        platform::OpenServiceWithAccess(manager, kEngineServiceName, platform::kServiceQueryStatus);
    if (!service) return std::nullopt;
    return platform::QueryServiceStatusProcess(service);
}

// The pipe's name is open to whoever creates it first: only the engine's tunnel service is asked,
// and only its answer counts (the handshake a stealth start waits for among it). The service's process
// is the one given, or else the one the service manager reports now.
bool IsServedByTheEngineTunnel(const platform::FileHandle& pipe, std::optional<std::uint32_t> engineProcess) {
    const auto server = platform::GetPipeServerProcessId(pipe);
    if (!server || *server == 0) return false;
    if (!engineProcess) {
        const auto status = QueryEngineTunnelService();
        if (!status) return false;
        engineProcess = status->processId;
    }
    return *engineProcess == *server;
}

// QueryTunnelStats, with the pipe's server checked as IsServedByTheEngineTunnel does.
bool AskEnginePipe(std::optional<std::uint32_t> engineProcess, std::uint64_t& receivedBytes, std::uint64_t& sentBytes,
                   std::uint64_t* lastHandshake) {
    platform::FileHandle pipe = platform::OpenPipeClient(kEnginePipePath);
    if (!pipe.IsValid() || !IsServedByTheEngineTunnel(pipe, engineProcess)) return false;
    std::uint32_t written = 0;
    if (!platform::WritePipe(pipe, kStatsRequest.data(), kStatsRequest.size(), written,
                             kTunnelStatsAnswerMilliseconds) ||
        written != kStatsRequest.size()) {
        return false;
    }
    std::string answer = ReadStatsAnswer(pipe);
    pipe.Close();
    const TunnelStats stats = ParseTunnelStats(answer);
    platform::SecureClear(answer);
    receivedBytes = stats.receivedBytes;
    sentBytes = stats.sentBytes;
    if (lastHandshake != nullptr) *lastHandshake = stats.lastHandshake;
    return true;
}

}  // namespace

bool RunProcessHidden(const std::string& commandLine, std::uint32_t timeoutMilliseconds) {
    std::string buffer = commandLine;  // CreateProcess may write into its command line
    auto started = platform::CreateProcessNoWindow(buffer);
    if (!started) return false;
    switch (platform::WaitForProcess(started->process, timeoutMilliseconds)) {
        case platform::WaitResult::kSignaled: {
            const auto exitCode = platform::GetProcessExitCode(started->process);
            return exitCode && *exitCode == 0;
        }
        case platform::WaitResult::kTimeout:
            platform::TerminateProcessWithCode(started->process, kForcedEndExitCode);
            platform::WaitForProcess(started->process, kWaitAfterForcedEndMilliseconds);
            return false;
        case platform::WaitResult::kFailed:
            return false;
    }
    return false;
}

std::string EngineInstallCommand(std::string_view enginePath) {
    std::string line = QuotedProgram(enginePath);
    line.append(" /installtunnelservice \"").append(TunnelConfigPath()).append("\"");
    return line;
}

std::string EngineUninstallCommand(std::string_view enginePath) {
    std::string line = QuotedProgram(enginePath);
    line.append(" /uninstalltunnelservice ").append(kTunnelName);
    return line;
}

bool IsTunnelServiceRunning() { return RunningTunnelServiceProcess().has_value(); }

std::optional<std::uint32_t> RunningTunnelServiceProcess() {
    const auto status = QueryEngineTunnelService();
    if (!status || status->status.currentState != platform::kServiceRunning) return std::nullopt;
    return status->processId;
}

bool StopTunnelService() {
    RunUninstallCommand(kStopUninstallMilliseconds);
    if (!IsTunnelServiceRunning()) return true;

    platform::ServiceHandle manager = platform::OpenServiceManager(platform::kScManagerConnect);
    if (!manager) return false;
    platform::ServiceHandle service = platform::OpenServiceWithAccess(
        manager, kEngineServiceName, platform::kServiceStop | platform::kServiceQueryStatus | platform::kServiceDelete);
    if (!service) return platform::LastError() == platform::kErrorServiceDoesNotExist;

    platform::SendServiceControl(service, platform::kServiceControlStop);
    for (int attempt = 0; attempt < kStopPollAttempts && IsTunnelServiceRunning(); ++attempt) {
        std::this_thread::sleep_for(kStopPollInterval);
    }
    platform::MarkServiceForDeletion(service);
    service.Close();
    manager.Close();
    return !IsTunnelServiceRunning();
}

void UninstallTunnelService() { RunUninstallCommand(kUninstallMilliseconds); }

bool QueryTunnelStats(std::uint64_t& receivedBytes, std::uint64_t& sentBytes, std::uint64_t* lastHandshake) {
    return AskEnginePipe(std::nullopt, receivedBytes, sentBytes, lastHandshake);
}

bool QueryTunnelStatsServedBy(std::uint32_t engineProcess, std::uint64_t& receivedBytes, std::uint64_t& sentBytes) {
    return AskEnginePipe(engineProcess, receivedBytes, sentBytes, nullptr);
}
