#include "wireguard_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host_command.h"

extern char** environ;

namespace engine_double {
namespace {

constexpr const char* kPeerInterface = "wgpeer";
constexpr const char* kTestLink = "orvel-test";
constexpr const char* kPeerLink = "orvel-peer";
constexpr auto kEngineWait = std::chrono::seconds(5);

std::filesystem::path Program(std::string_view name) {
    auto program = FindHostProgram(name);
    if (!program) throw std::runtime_error(std::string(name) + " is not installed");
    return *program;
}

void Run(std::string_view program, const std::vector<std::string>& arguments, std::string_view input = {}) {
    if (!RunHostCommand(Program(program), arguments, input)) {
        throw std::runtime_error(std::string(program) + " " + arguments.front() + " failed");
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// wireguard-go in a new network namespace, in the foreground, killed when this thread ends (the test's
// main thread, which outlives every peer); its banner and log go nowhere.
pid_t StartEngineInNewNamespace(const std::filesystem::path& wireguardGo) {
    int exec[2];
    if (::pipe2(exec, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const std::string program = wireguardGo.string();
    char* const argv[] = {const_cast<char*>("wireguard-go"), const_cast<char*>("-f"), const_cast<char*>(kPeerInterface),
                          nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only until execve.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || ::unshare(CLONE_NEWNET) != 0) ::_exit(127);
        ::dup2(nowhere, STDOUT_FILENO);
        ::dup2(nowhere, STDERR_FILENO);
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    ::close(exec[1]);
    ::close(nowhere);
    char ignored;
    // The write end closes at execve (or the child's end): the namespace is the child's from then on.
    while (pid > 0 && ::read(exec[0], &ignored, 1) < 0 && errno == EINTR) {}
    ::close(exec[0]);
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

bool SocketAnswers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

sockaddr_in Ipv4(const char* address, std::uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &result.sin_addr);
    return result;
}

}  // namespace

WireGuardKeys GenerateKeys() {
    WireGuardKeys keys;
    if (!RunHostCommand(Program("wg"), {"genkey"}, {}, &keys.privateKey) ||
        !RunHostCommand(Program("wg"), {"pubkey"}, keys.privateKey, &keys.publicKey)) {
        throw std::runtime_error("wg cannot make keys");
    }
    keys.privateKey = Trimmed(keys.privateKey);
    keys.publicKey = Trimmed(keys.publicKey);
    return keys;
}

WireGuardPeer::WireGuardPeer(const std::string& clientPublicKey) : keys_(GenerateKeys()) {
    try {
        SetUp(clientPublicKey);
    } catch (...) {
        TearDown();
        throw;
    }
}

WireGuardPeer::~WireGuardPeer() { TearDown(); }

void WireGuardPeer::SetUp(const std::string& clientPublicKey) {
    engine_ = StartEngineInNewNamespace(Program("wireguard-go"));
    const std::string space = "/proc/" + std::to_string(engine_) + "/ns/net";
    namespace_ = ::open(space.c_str(), O_RDONLY | O_CLOEXEC);
    if (namespace_ < 0) throw std::runtime_error("the peer has no network namespace");

    Run("ip", {"link", "add", kTestLink, "type", "veth", "peer", "name", kPeerLink, "netns", std::to_string(engine_)});
    linked_ = true;
    Run("ip", {"address", "add", "172.31.255.1/30", "dev", kTestLink});
    Run("ip", {"link", "set", "dev", kTestLink, "up"});
    const std::string inPeer = "--net=" + space;
    const std::string ip = Program("ip").string();
    Run("nsenter", {inPeer, ip, "link", "set", "dev", "lo", "up"});
    Run("nsenter", {inPeer, ip, "address", "add", std::string(kPeerLinkAddress) + "/30", "dev", kPeerLink});
    Run("nsenter", {inPeer, ip, "link", "set", "dev", kPeerLink, "up"});

    const std::string socket = std::string("/var/run/wireguard/") + kPeerInterface + ".sock";
    const auto deadline = std::chrono::steady_clock::now() + kEngineWait;
    while (!SocketAnswers(socket)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the peer's wireguard-go is not up");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string configuration =
        "[Interface]\nPrivateKey = " + keys_.privateKey + "\nListenPort = " + std::to_string(kPeerPort) +
        "\n[Peer]\nPublicKey = " + clientPublicKey + "\nAllowedIPs = " + kClientTunnelAddress + "/32\n";
    Run("wg", {"setconf", kPeerInterface, "/dev/stdin"}, configuration);
    Run("nsenter", {inPeer, ip, "address", "add", std::string(kPeerTunnelAddress) + "/24", "dev", kPeerInterface});
    Run("nsenter", {inPeer, ip, "link", "set", "dev", kPeerInterface, "up"});

    stop_ = ::eventfd(0, EFD_CLOEXEC);
    std::promise<int> bound;
    auto socketReady = bound.get_future();
    // A thread's network namespace is its own: this one enters the peer's and serves the echo there.
    echo_ = std::thread([this, &bound] {
        if (::setns(namespace_, CLONE_NEWNET) != 0) return bound.set_value(-1);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Ipv4(kPeerTunnelAddress, kEchoPort);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) ::close(fd);
            return bound.set_value(-1);
        }
        bound.set_value(fd);
        ServeEcho(fd);
        ::close(fd);
    });
    if (socketReady.get() < 0) throw std::runtime_error("the peer's echo service cannot bind");
}

void WireGuardPeer::ServeEcho(int socket) {
    char buffer[2048];
    for (;;) {
        pollfd watched[2] = {{socket, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if ((watched[1].revents & POLLIN) != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got > 0) {
            ::sendto(socket, buffer, static_cast<std::size_t>(got), 0, reinterpret_cast<const sockaddr*>(&from),
                     fromSize);
        }
    }
}

void WireGuardPeer::TearDown() {
    if (echo_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stop_, &one, sizeof one);
        echo_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (engine_ > 0) {
        ::kill(engine_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kEngineWait;
        while (::waitpid(engine_, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(engine_, SIGKILL);
                ::waitpid(engine_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    engine_ = -1;
    // Deleting one end deletes both, at once, unlike the namespace's own end, which comes later.
    if (linked_) RunHostCommand(Program("ip"), {"link", "delete", kTestLink});
    linked_ = false;
    if (namespace_ >= 0) ::close(namespace_);
    namespace_ = -1;
}

std::string WireGuardPeer::ClientConfiguration(const WireGuardKeys& client) const {
    return "[Interface]\nPrivateKey = " + client.privateKey + "\nAddress = " + kClientTunnelAddress +
           "/32\nDNS = 10.64.0.1\n[Peer]\nPublicKey = " + keys_.publicKey +
           "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = " + kPeerLinkAddress + ":" + std::to_string(kPeerPort) + "\n";
}

bool EchoThroughTunnel(std::string_view payload, std::chrono::milliseconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in echo = Ipv4(kPeerTunnelAddress, kEchoPort);
    bool echoed = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&echo), sizeof echo) == 0 &&
        ::send(fd, payload.data(), payload.size(), 0) == static_cast<ssize_t>(payload.size())) {
        char buffer[2048];
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(timeout.count())) == 1) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            echoed = got >= 0 && std::string_view(buffer, static_cast<std::size_t>(got)) == payload;
        }
    }
    ::close(fd);
    return echoed;
}

std::optional<Transfer> ShowTransfer(const std::string& interface) {
    std::string output;
    if (!RunHostCommand(Program("wg"), {"show", interface, "transfer"}, {}, &output)) return std::nullopt;
    Transfer total;
    std::istringstream lines(output);
    std::string key;
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    while (lines >> key >> received >> sent) {
        total.received += received;
        total.sent += sent;
    }
    return total;
}

bool InterfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

bool TunDeviceAvailable() { return ::access("/dev/net/tun", R_OK | W_OK) == 0; }

}  // namespace engine_double
