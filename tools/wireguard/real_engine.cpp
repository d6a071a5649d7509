#include "real_engine.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "host_command.h"
#include "platform/host/host_root.h"
#include "platform/secure_memory.h"
#include "userspace_configuration.h"

namespace engine_double {
namespace {

constexpr const char* kSocketFolder = "/var/run/wireguard";
constexpr const char* kDefaultMtu = "1420";  // wg-quick's for an IPv4 path of MTU 1500
constexpr auto kSocketWait = std::chrono::seconds(5);
constexpr auto kAnswerWait = std::chrono::milliseconds(2'000);
constexpr std::uint32_t kStopWaitMilliseconds = 5'000;
constexpr std::size_t kAnswerLimit = 1 << 20;

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A connected stream socket at the path, or -1.
int Connect(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, socket.c_str(), socket.native().size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Programs {
    std::filesystem::path wireguardGo;
    std::filesystem::path wg;
    std::filesystem::path ip;
};

std::optional<Programs> FindPrograms() {
    auto wireguardGo = FindHostProgram("wireguard-go");
    auto wg = FindHostProgram("wg");
    auto ip = FindHostProgram("ip");
    if (!wireguardGo || !wg || !ip) {
        std::cerr << "real engine: wireguard-go, wg and ip are needed (wireguard-go, wireguard-tools, iproute2)"
                  << std::endl;
        return std::nullopt;
    }
    return Programs{*wireguardGo, *wg, *ip};
}

}  // namespace

RealEngine::RealEngine(platform::KernelHandle job, platform::KernelHandle process, std::filesystem::path socket)
    : job_(std::move(job)), process_(std::move(process)), socket_(std::move(socket)) {}

std::unique_ptr<RealEngine> RealEngine::Start(const std::string& interface, std::string_view configuration,
                                              std::string_view routedPrefix) {
    const auto programs = FindPrograms();
    if (!programs) return nullptr;
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) {
        std::cerr << "real engine: no /dev/net/tun to make the interface with" << std::endl;
        return nullptr;
    }

    // In the foreground: wireguard-go's own daemonising hangs in a private mount namespace.
    const std::string program = platform::host::ToWindowsPath(programs->wireguardGo);
    std::wstring commandLine = Widen("\"" + program + "\" -f " + interface);
    platform::KernelHandle job = platform::CreateUnnamedJob();
    auto started = job && platform::SetKillOnJobClose(job)
                       ? platform::CreateProcessHiddenSuspended(Widen(program), commandLine, L"Z:\\")
                       : std::nullopt;
    if (!started || !platform::AssignProcessToJob(job, started->process) ||
        !platform::ResumeProcessThread(started->thread)) {
        std::cerr << "real engine: cannot start wireguard-go" << std::endl;
        return nullptr;
    }
    std::unique_ptr<RealEngine> engine(new RealEngine(std::move(job), std::move(started->process),
                                                      std::filesystem::path(kSocketFolder) / (interface + ".sock")));

    // A socket left by an engine that was killed answers nothing: wait until this one's answers.
    const auto deadline = std::chrono::steady_clock::now() + kSocketWait;
    int probe;
    while ((probe = Connect(engine->socket_)) < 0) {
        if (engine->HasEnded() || std::chrono::steady_clock::now() > deadline) {
            std::cerr << "real engine: wireguard-go did not come up for " << interface << std::endl;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(probe);

    UserspaceConfiguration split = SplitForUserspace(configuration);
    const bool configured = RunHostCommand(programs->wg, {"setconf", interface, "/dev/stdin"}, split.setconf);
    platform::SecureClear(split.setconf);
    if (!configured) return nullptr;
    for (const std::string& address : split.addresses) {
        if (!RunHostCommand(programs->ip, {"address", "add", address, "dev", interface})) return nullptr;
    }
    const std::string mtu = split.mtu.empty() ? kDefaultMtu : split.mtu;
    if (!RunHostCommand(programs->ip, {"link", "set", "dev", interface, "mtu", mtu, "up"})) return nullptr;
    if (!routedPrefix.empty() &&
        !RunHostCommand(programs->ip, {"route", "add", std::string(routedPrefix), "dev", interface})) {
        return nullptr;
    }
    return engine;
}

RealEngine::~RealEngine() {
    if (!HasEnded()) {
        platform::TerminateProcessWithCode(process_, 0);
        platform::WaitForProcess(process_, kStopWaitMilliseconds);
    }
    // Killed, it could not take its socket away; the next engine would find it answering nothing.
    ::unlink(socket_.c_str());
}

bool RealEngine::HasEnded() const { return platform::WaitForProcess(process_, 0) != platform::WaitResult::kTimeout; }

std::optional<std::string> RealEngine::Ask(std::string_view request) const {
    const int fd = Connect(socket_);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string text;
        char buffer[4096];
        pollfd readable{fd, POLLIN, 0};
        // The answer ends with its first empty line: no line of it is empty otherwise.
        while (text.find("\n\n") == std::string::npos && text.size() < kAnswerLimit &&
               ::poll(&readable, 1, static_cast<int>(kAnswerWait.count())) == 1) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        if (text.find("\n\n") != std::string::npos) answer = std::move(text);
        platform::SecureClear(text);
    }
    ::close(fd);
    return answer;
}

}  // namespace engine_double
