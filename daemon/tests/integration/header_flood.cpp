#include "header_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long one connection may take to answer our ping: generous, since a loaded server is the point.
constexpr auto kAnswerWait = std::chrono::seconds(20);

enum FrameType : std::uint8_t { kData = 0x0, kHeaders = 0x1, kSettings = 0x4, kPing = 0x6 };
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint16_t kInitialWindowSize = 0x4;
constexpr std::uint8_t kAck = 0x1;
constexpr char kPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

void AppendFrame(std::string& out, std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                 const std::string& payload = {}) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    const unsigned char header[9] = {static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8),
                                     static_cast<unsigned char>(length),
                                     type,
                                     flags,
                                     static_cast<unsigned char>(stream >> 24 & 0x7f),
                                     static_cast<unsigned char>(stream >> 16),
                                     static_cast<unsigned char>(stream >> 8),
                                     static_cast<unsigned char>(stream)};
    out.append(reinterpret_cast<const char*>(header), sizeof header);
    out += payload;
}

// HPACK literal without indexing, its name taken from the static table (index below 15), plain text.
void AppendLiteral(std::string& block, std::uint8_t nameIndex, const std::string& value) {
    block += static_cast<char>(nameIndex);
    block += static_cast<char>(value.size());
    block += value;
}

// The request headers of a unary call of GetStatus as a gRPC client sends them, with the credential
// when a token is given.
std::string RequestHeaderBlock(const std::string& token = {}) {
    std::string block;
    block += static_cast<char>(0x83);  // :method POST
    block += static_cast<char>(0x86);  // :scheme http
    AppendLiteral(block, 4, "/orvelvpn.DaemonControl/GetStatus");
    AppendLiteral(block, 1, "127.0.0.1:50051");
    block += "\x0f\x10";  // content-type, static index 31 with a four-bit prefix
    block += static_cast<char>(16);
    block += "application/grpc";
    block += '\0';  // literal without indexing, new name
    block += static_cast<char>(2);
    block += "te";
    block += static_cast<char>(8);
    block += "trailers";
    if (!token.empty()) {
        block += "\x0f\x08";  // authorization, static index 23 with a four-bit prefix
        const std::string value = "Bearer " + token;
        block += static_cast<char>(value.size());
        block += value;
    }
    return block;
}

// One setting's six bytes: identifier, then value, both big-endian.
std::string Setting(std::uint16_t identifier, std::uint32_t value) {
    const unsigned char bytes[6] = {
        static_cast<unsigned char>(identifier >> 8), static_cast<unsigned char>(identifier),
        static_cast<unsigned char>(value >> 24),     static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8),      static_cast<unsigned char>(value)};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace

class Http2Connection {
public:
    explicit Http2Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    Http2Connection(const Http2Connection&) = delete;
    Http2Connection& operator=(const Http2Connection&) = delete;
    Http2Connection(Http2Connection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~Http2Connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Open() const { return fd_ >= 0; }

    bool Send(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads frames until one of the given type and flags arrives; false on end, error or time-out.
    bool AwaitFrame(std::uint8_t type, std::uint8_t flags, Clock::time_point deadline) {
        for (;;) {
            unsigned char header[9];
            if (!Receive(header, sizeof header, deadline)) return false;
            std::size_t length = std::size_t{header[0]} << 16 | std::size_t{header[1]} << 8 | header[2];
            std::vector<unsigned char> payload(length);
            if (!Receive(payload.data(), length, deadline)) return false;
            if (header[3] == type && (header[4] & kAck) == flags) return true;
        }
    }

private:
    bool Receive(unsigned char* into, std::size_t size, Clock::time_point deadline) {
        for (std::size_t got = 0; got < size;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != 1) return false;
            const ssize_t n = ::recv(fd_, into + got, size - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
};

HeaderFloodOutcome FloodWithHeaderOnlyStreams(std::uint16_t port, const HeaderFloodPlan& plan,
                                              const std::atomic<bool>* stop) {
    std::string opening(kPreface, sizeof kPreface - 1);
    AppendFrame(opening, kSettings, 0, 0);
    std::string streams;
    const std::string headers = RequestHeaderBlock();
    for (int i = 0; i < plan.streamsPerConnection; ++i) {
        AppendFrame(streams, kHeaders, kEndHeaders, static_cast<std::uint32_t>(2 * i + 1), headers);
    }
    AppendFrame(streams, kPing, 0, 0, std::string(8, '\x5a'));
    std::string settingsAck;
    AppendFrame(settingsAck, kSettings, kAck, 0);

    HeaderFloodOutcome outcome;
    for (int done = 0; done < plan.connections && !(stop && *stop);) {
        const int round = std::min(plan.openAtOnce, plan.connections - done);
        std::vector<Http2Connection> open;
        for (int i = 0; i < round; ++i) {
            Http2Connection connection(port);
            if (!connection.Open()) {
                ++outcome.connectionsRefused;
                continue;
            }
            ++outcome.connectionsOpened;
            bool alive = connection.Send(opening);
            if (alive && plan.acknowledgeSettings) {
                alive = connection.AwaitFrame(kSettings, 0, Clock::now() + kAnswerWait) && connection.Send(settingsAck);
            }
            if (alive && connection.Send(streams)) outcome.streamsSent += plan.streamsPerConnection;
            open.push_back(std::move(connection));
        }
        const auto deadline = Clock::now() + kAnswerWait;
        for (Http2Connection& connection : open) {
            if (!connection.AwaitFrame(kPing, kAck, deadline)) ++outcome.endedByServer;
        }
        done += round;
    }
    return outcome;
}

HeldStreams::HeldStreams(std::uint16_t port, const HeldStreamsPlan& plan) {
    std::string opening(kPreface, sizeof kPreface - 1);
    AppendFrame(opening, kSettings, 0, 0, plan.zeroWindow ? Setting(kInitialWindowSize, 0) : std::string());
    std::string settingsAck;
    AppendFrame(settingsAck, kSettings, kAck, 0);
    std::string streams;
    const std::string headers = RequestHeaderBlock(plan.token);
    // An empty request message in gRPC's framing: not compressed, length 0.
    const std::string emptyMessage(5, '\0');
    for (int i = 0; i < plan.streamsPerConnection; ++i) {
        const auto stream = static_cast<std::uint32_t>(2 * i + 1);
        AppendFrame(streams, kHeaders, kEndHeaders, stream, headers);
        if (plan.completeRequests) AppendFrame(streams, kData, kEndStream, stream, emptyMessage);
    }
    AppendFrame(streams, kPing, 0, 0, std::string(8, '\x5a'));

    for (int i = 0; i < plan.connections; ++i) {
        Http2Connection connection(port);
        const auto deadline = Clock::now() + kAnswerWait;
        if (connection.Open() && connection.Send(opening) && connection.AwaitFrame(kSettings, 0, deadline) &&
            connection.Send(settingsAck) && connection.Send(streams) && connection.AwaitFrame(kPing, kAck, deadline)) {
            held_.push_back(std::make_unique<Http2Connection>(std::move(connection)));
        }
    }
}

HeldStreams::~HeldStreams() = default;
